// SPDX-License-Identifier: MIT
#include "imageinfo/verification.h"

#include "engine/flashmessages.h"
#include "engine/imagecheck.h"
#include "engine/serialflash.h"
#include "imageinfo/filecompare.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

// Compares a programmed image with what was read back from the unit and words the result. Run does
// the read-back through the engine: prepare sets the file name and block count, then run waits in
// Execute or start waits for RunFinished, and both end in conclude. conclude compares only after a
// successful read-back, deletes the read-back file and raises finished. compareResult picks the
// comparison: an image with a size tag goes through compareLengthTagged, any other through
// CompareFiles.
constexpr qint64 BlockSize = 256;

QString compareLengthTagged(const QString& imagePath, const QString& sizeTag,
                            const QString& readBackPath, int& differences) {
    QFile image;
    QFile readBack;
    QString error;
    if (!FileCompare::openRegularFile(imagePath, image, error) ||
        !FileCompare::openRegularFile(readBackPath, readBack, error))
        return error;
    // A longer read-back is accepted, as its last block is filled up; a shorter one cannot hold
    // the whole image.
    if (readBack.size() < image.size())
        return QLatin1String(FileCompare::SizeMismatch);
    // Only the image's length is compared: the rest of the read-back is the fill of the last
    // block. The image's size tag is compared as the engine sent it.
    return FileCompare::compareOpenFiles(image, readBack, image.size(), differences,
                                         [&sizeTag](QByteArray& head) {
                                             // The tag takes bytes 4 to 7, so a head of fewer than
                                             // eight bytes is left as it is.
                                             if (head.size() >= 8)
                                                 FlashMessages::patchSizeTag(head, sizeTag);
                                         });
}

QString compareResult(const QString& imagePath, const QString& readBackPath, int& differences) {
    differences = 0;
    // The engine's own classification: only kinds 4 and 343 carry a size tag, the file length
    // that their first block takes in bytes 4 to 7.
    const QString sizeTag = ImageCheck::identifyImage(imagePath).SizeTag;
    if (!sizeTag.isEmpty())
        return compareLengthTagged(imagePath, sizeTag, readBackPath, differences);
    return CompareFiles(imagePath, readBackPath, differences);
}

} // namespace

namespace Verification {

namespace {

// The result text; `equal`, when given, tells whether the two could be compared and agree.
QString compared(const QString& imagePath, const QString& readBackPath, int* differences,
                 bool* equal) {
    int count = 0;
    const QString result = compareResult(imagePath, readBackPath, count);
    if (differences)
        *differences = count;
    // A comparison that could not be made is recognised by its text alone; the count may still be
    // 0 then, so equality needs both tests.
    const bool failed = result.contains(QLatin1String("Error:"));
    if (equal)
        *equal = !failed && count == 0;
    // mid(7) drops the seven characters of a leading "Error: ", so "Error: X" becomes "Verifying
    // error: X.".
    if (failed)
        return QStringLiteral("Verifying error: ") + result.mid(7) + QLatin1Char('.');
    if (count != 0)
        return QStringLiteral("Verifying error: ") + QString::number(count) +
               QStringLiteral(" bytes are different.");
    return SuccessText;
}

} // namespace

QString fileErrorText(const QString& reason) {
    return QStringLiteral("Verifying error: the read-back file cannot be written (") + reason +
           QStringLiteral(").");
}

int readBackBlocks(const QString& imagePath) {
    const QFileInfo info(imagePath);
    if (!info.isFile())
        return 0;
    // Rounds up: 257 bytes give 512 / 256 = 2 blocks, 256 bytes give 511 / 256 = 1, and an empty
    // file gives 0.
    const qint64 blocks = (info.size() + BlockSize - 1) / BlockSize;
    return int(std::min<qint64>(blocks, std::numeric_limits<int>::max()));
}

QString compareWithReadBack(const QString& imagePath, const QString& readBackPath,
                            int* differences) {
    return compared(imagePath, readBackPath, differences, nullptr);
}

Result verifyProgramming(SerialFlash& engine, const QString& imagePath, const QString& readBackPath,
                         const std::function<void()>& beforeCompare) {
    Run verification(engine, imagePath, readBackPath);
    verification.setBeforeCompare(beforeCompare);
    return verification.run();
}

Run::Run(SerialFlash& engine, const QString& imagePath, const QString& readBackPath,
         QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_imagePath(imagePath)
    , m_readBackPath(readBackPath) {}

Run::~Run() {
    QObject::disconnect(m_waiting);
    m_engine.setFileFailureToldByCaller(false);
}

void Run::setBeforeCompare(const std::function<void()>& beforeCompare) {
    m_beforeCompare = beforeCompare;
}

void Run::prepare() {
    m_result = Result();
    // A read-back file that cannot be written is this run's to tell, with its cause.
    m_engine.setFileFailureToldByCaller(true);
    m_engine.setFileName(m_readBackPath);
    m_engine.setUploadBlock(qint16(qBound(0, readBackBlocks(m_imagePath), 32767)));
}

Result Run::run() {
    prepare();
    m_engine.Execute(SerialFlash::Upload);
    conclude(m_engine.outcome());
    return m_result;
}

void Run::start() {
    prepare();
    // Any earlier connection goes first, or a second start would conclude twice. The new one is
    // made before the engine starts, so an end raised during start() is not missed.
    QObject::disconnect(m_waiting);
    m_waiting = connect(&m_engine, &SerialFlash::RunFinished, this, [this](FlashOutcome outcome) {
        // One end per start: a later run of the same engine must not conclude this one again.
        QObject::disconnect(m_waiting);
        conclude(outcome);
    });
    m_engine.start(SerialFlash::Upload);
}

void Run::conclude(FlashOutcome readBack) {
    m_engine.setFileFailureToldByCaller(false);
    m_result.readBack = readBack;
    if (readBack != FlashOutcome::Success && readBack != FlashOutcome::Cancelled &&
        !m_engine.fileError().isEmpty()) {
        m_result.fileError = m_engine.fileError();
        m_result.text = fileErrorText(m_result.fileError);
    }
    if (readBack == FlashOutcome::Success) {
        if (m_beforeCompare)
            m_beforeCompare();
        bool equal = false;
        m_result.text = compared(m_imagePath, m_readBackPath, &m_result.differences, &equal);
        m_result.compared = true;
        m_result.verified = equal;
    }
    // Whatever the outcome, the read-back file is a temporary one.
    QFile::remove(m_readBackPath);
    Q_EMIT finished(m_result);
}

} // namespace Verification
