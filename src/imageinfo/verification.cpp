#include "imageinfo/verification.h"

#include "imageinfo/filecompare.h"
#include "imageinfo/signature.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 BlockSize = 256;
constexpr qint64 SmallImageLimit = 65536;
constexpr int LengthOffset = 4;

// True for the images whose first block carries the file length in bytes 4 to 7.
bool carriesLength(const QString& imagePath) {
    const QFileInfo info(imagePath);
    if (!info.isFile() || info.size() <= SmallImageLimit)
        return false;
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return false; // the comparison then reports why the file cannot be read
    static const QStringList signatures = {QStringLiteral("C0DE0149"), QStringLiteral("BC0DE149"),
                                           QStringLiteral("C0DE0157"), QStringLiteral("BC0DE157")};
    return signatures.contains(SignatureText(file.read(4)));
}

// The image as the engine sent it: bytes 4 to 7 replaced by its length, big-endian.
QByteArray asSent(QByteArray image) {
    const quint32 length = quint32(image.size());
    qToBigEndian(length, image.data() + LengthOffset);
    return image;
}

QString compareLengthTagged(const QString& imagePath, const QString& readBackPath,
                            int& differences) {
    QByteArray image;
    QByteArray readBack;
    QString error;
    if (!FileCompare::readWholeFile(imagePath, image, error) ||
        !FileCompare::readWholeFile(readBackPath, readBack, error))
        return error;
    if (readBack.size() < image.size())
        return QLatin1String(FileCompare::SizeMismatch);
    readBack.truncate(image.size()); // the rest is the fill of the last block
    return FileCompare::compareBytes(asSent(image), readBack, differences);
}

QString compareResult(const QString& imagePath, const QString& readBackPath, int& differences) {
    differences = 0;
    if (carriesLength(imagePath))
        return compareLengthTagged(imagePath, readBackPath, differences);
    return CompareFiles(imagePath, readBackPath, differences);
}

} // namespace

namespace Verification {

int readBackBlocks(const QString& imagePath) {
    const QFileInfo info(imagePath);
    if (!info.isFile())
        return 0;
    const qint64 blocks = (info.size() + BlockSize - 1) / BlockSize;
    return int(std::min<qint64>(blocks, std::numeric_limits<int>::max()));
}

QString compareWithReadBack(const QString& imagePath, const QString& readBackPath,
                            int* differences) {
    int count = 0;
    const QString result = compareResult(imagePath, readBackPath, count);
    if (differences)
        *differences = count;
    if (result.contains(QLatin1String("Error:")))
        return QStringLiteral("Verifying error: ") + result.mid(7) + QLatin1Char('.');
    if (count != 0)
        return QStringLiteral("Verifying error: ") + QString::number(count) +
               QStringLiteral(" bytes are different.");
    return QStringLiteral("Verifying was successfully.");
}

} // namespace Verification
