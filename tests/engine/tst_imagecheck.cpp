// SPDX-License-Identifier: MIT
// The checks on a run's file before the port is touched: classification, sizes, the Upload
// target.
#include "engine/imagecheck.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ImageCheck;

namespace {

// An image of `size` zero bytes with four-byte marks ("offset:HEXTEXT") written into it.
QByteArray markedImage(qsizetype size, const QStringList& marks) {
    ImageBuilder image(size);
    for (const QString& mark : marks) {
        const QStringList parts = mark.split(QLatin1Char(':'));
        // Both halves of a mark are hexadecimal: "3000:C0DE0001" puts the bytes C0 DE 00 01 at
        // offset 0x3000.
        image.put(parts[0].toLongLong(nullptr, 16), QByteArray::fromHex(parts[1].toLatin1()));
    }
    return image.bytes();
}

int modeOf(const QString& path) {
    struct stat info {};
    // The mask keeps the permission and set-id bits and drops the file type. A failed stat gives
    // -1, which equals no real mode, so a comparison with an expected mode fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// Covers both directions: prepareDownload and identifyImage on files with marks placed at chosen
// offsets, and prepareUpload together with UploadFile on real folders. The member folder is shared
// by several cases and lives as long as the test object, so what one row creates is still there
// for the next; cases that compare a folder's whole listing make a folder of their own. The error
// texts are compared in full where the reason is known, so changing a message means changing these
// tables.
class TestImageCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the other slots and skips them if it fails, so later cases may
    // build paths in the folder without checking it again.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void download_data();
    void download();
    void unreadableDownloadFile_data();
    void unreadableDownloadFile();
    void uploadReplacesTargetOnCommit_data();
    void uploadReplacesTargetOnCommit();
    void uploadCommitFailureKeepsTarget();
    void uploadOfNoBlocksTouchesNothing();
    void uploadRefusals_data();
    void uploadRefusals();
    void refusalsForAnOrdinaryUser_data();
    void refusalsForAnOrdinaryUser();

private:
    QTemporaryDir dir;
};

// Family, kind and signature are what identifyImage reports; error and totalBlock are what
// prepareDownload returns. The two are independent: a refused file still has an identification, as
// the rows with an error show. An accepted file has its size divided by 256, rounded up, as
// totalBlock, while a refused one has 0.
void TestImageCheck::download_data() {
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<int>("totalBlock");

    const QString invalid = QStringLiteral("Error: Invalid file size.");
    // At exactly 65536 bytes the marks are ignored: both of these count in other rows, yet the
    // result is family 1, kind 1 and no signature, with 65536 / 256 = 256 blocks.
    QTest::newRow("64 KiB, whatever it holds")
        << 65536LL << QStringList{QStringLiteral("0:C0DE0149"), QStringLiteral("3000:C0DE0001")}
        << "" << 1 << 1 << "" << 256;
    // Still identified as family 1, kind 1, but the size is refused.
    QTest::newRow("small file of another size")
        << 1000LL << QStringList{} << invalid << 1 << 1 << "" << 0;
    // A file of 256 KiB is accepted without a mark; compare the 300000-byte row at the end, which
    // is refused without one.
    QTest::newRow("256 KiB unknown") << 262144LL << QStringList{} << "" << 0 << 0 << "" << 1024;
    QTest::newRow("family 1 mark")
        << 1048576LL << QStringList{QStringLiteral("10000:02009E02")} << "" << 1 << 1 << "" << 4096;
    // Two marks decide separate things here: C0DE0002 at 0x10000 gives family 2, and BC0DE118 at
    // 0x3000 gives kind 2 and the signature.
    QTest::newRow("family 2, kind 2 by BC0DE118")
        << 524288LL
        << QStringList{QStringLiteral("10000:C0DE0002"), QStringLiteral("3000:BC0DE118")} << "" << 2
        << 2 << "BC0DE118" << 2048;
    QTest::newRow("kind 2 by C0DE0001") << 262144LL << QStringList{QStringLiteral("3000:C0DE0001")}
                                        << "" << 0 << 2 << "C0DE0001" << 1024;
    QTest::newRow("kind 3") << 262144LL
                            << QStringList{QStringLiteral("0:BC0DE122"),
                                           QStringLiteral("10000:C0DE0002")}
                            << "" << 2 << 3 << "BC0DE122" << 1024;
    // The mark at 0 alone would point to kind 3, but the one at 0x3000 is looked at later and
    // wins. Changing the order of the tests in identifyImage would break this row.
    QTest::newRow("later test overwrites kind 3")
        << 262144LL << QStringList{QStringLiteral("0:BC0DE122"), QStringLiteral("3000:C0DE0001")}
        << "" << 0 << 2 << "C0DE0001" << 1024;
    // 300000 / 256 is 1171.875, so the last block is only partly filled and the count is rounded
    // up to 1172.
    QTest::newRow("kind 4, last block partly filled")
        << 300000LL << QStringList{QStringLiteral("0:C0DE0149")} << "" << 2 << 4 << "C0DE0149"
        << 1172;
    // One byte over 256 full blocks costs a whole further block, 257.
    QTest::newRow("kind 4 just over 64 KiB") << 65537LL << QStringList{QStringLiteral("0:BC0DE149")}
                                             << "" << 2 << 4 << "BC0DE149" << 257;
    QTest::newRow("kind 343") << 300000LL << QStringList{QStringLiteral("0:BC0DE157")} << "" << 2
                              << 343 << "BC0DE157" << 1172;
    // 32767 is the largest signed 16-bit number. One more byte, as in the next row, would need
    // block 32768, and the file is refused.
    QTest::newRow("kind 343 of the largest block count")
        << 32767LL * 256 << QStringList{QStringLiteral("0:C0DE0157")} << "" << 2 << 343
        << "C0DE0157" << 32767;
    QTest::newRow("kind 4 one byte too long for the block count")
        << 32767LL * 256 + 1 << QStringList{QStringLiteral("0:C0DE0149")} << invalid << 2 << 4
        << "C0DE0149" << 0;
    // The same size is accepted as kind 4 or 343 above; without a signature it is not a permitted
    // size.
    QTest::newRow("300000 without signature")
        << 300000LL << QStringList{} << invalid << 0 << 0 << "" << 0;
}

void TestImageCheck::download() {
    QFETCH(qlonglong, size);
    QFETCH(QStringList, marks);
    QFETCH(QString, error);
    QFETCH(int, family);
    QFETCH(int, kind);
    QFETCH(QString, signature);
    QFETCH(int, totalBlock);

    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QVERIFY(ImageBuilder::writeFile(path, markedImage(size, marks)));
    const FlashImageInfo identified = identifyImage(path);
    QCOMPARE(identified.Family, family);
    QCOMPARE(identified.Kind, kind);
    QCOMPARE(identified.Signature, signature);

    QFile file;
    const Prepared prepared = prepareDownload(path, file);
    QCOMPARE(prepared.error, error);
    QCOMPARE(int(prepared.totalBlock), totalBlock);
    // The file is open exactly when there is no error, and it then stands at position 0, so the
    // caller can read blocks from it straight away.
    QCOMPARE(file.isOpen(), error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(prepared.fileSize, qint32(size));
        QCOMPARE(file.pos(), 0);
    }
    if (kind == 4 || kind == 343) {
        // Eight hexadecimal digits padded with zeros: 300000 becomes 000493E0.
        const QString digits = QStringLiteral("%1").arg(size, 8, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(identified.SizeTag, QStringLiteral("FilesizeHex=") + digits);
    }
}

void TestImageCheck::unreadableDownloadFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "absent.bin"
                             << "No such file or directory";
    // An empty reason means that only the start and the end of the message are checked for this
    // row.
    QTest::newRow("a folder") << "folder"
                              << "";
    // Opening a FIFO without a writer blocks for ever; a device yields no image.
    QTest::newRow("a FIFO") << "fifo"
                            << "Not a regular file";
    QTest::newRow("a device") << "/dev/null"
                              << "Not a regular file";
}

void TestImageCheck::unreadableDownloadFile() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder")));
    // Names that begin with a slash are real system paths; the others lie in the test's folder.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name);
    if (name == QLatin1String("fifo") && !QFileInfo::exists(path))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QFile file;
    const Prepared prepared = prepareDownload(path, file);
    const QString prefix = QStringLiteral("Error: Cannot access to %1 (").arg(path);
    QVERIFY2(prepared.error.startsWith(prefix), qPrintable(prepared.error));
    QVERIFY(prepared.error.endsWith(QLatin1String(").")));
    if (!reason.isEmpty())
        QCOMPARE(prepared.error, prefix + reason + QStringLiteral(")."));
    QVERIFY(!file.isOpen());
}

// The Upload writes beside its target and replaces it only on commit: until then the target
// is as it was; after it the target holds the new bytes with its own permissions, and no
// other file is left in the folder.
void TestImageCheck::uploadReplacesTargetOnCommit_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode"); // of the existing target; -1 for none
    QTest::addColumn<bool>("commit");
    QTest::addColumn<int>("mask"); // the process's file creation mask during the run
    QTest::newRow("new file") << "upload.bin" << -1 << true << 022;
    // A new file gets 0666 with the mask taken off: 0666 & ~077 = 0600.
    QTest::newRow("new file, mask 077") << "upload.bin" << -1 << true << 077;
    QTest::newRow("existing file") << "upload.bin" << 0640 << true << 022;
    // Replacing a file needs write permission on its folder, not on the file itself, so a
    // read-only target is still replaced and stays 0400.
    QTest::newRow("read-only file") << "upload.bin" << 0400 << true << 022;
    // The mask applies to new files only: the target had 0664 and must have it again, although a
    // file created under mask 077 would start with less.
    QTest::newRow("existing file, mask 077") << "upload.bin" << 0664 << true << 077;
    QTest::newRow("existing file, dropped") << "upload.bin" << 0644 << false << 022;
    QTest::newRow("new file, dropped") << "upload.bin" << -1 << false << 022;
    // File names on the usual Linux file systems end at 255 bytes, so a temporary name made by
    // adding a long suffix to this one would not fit.
    QTest::newRow("name of 250 characters")
        << QString(246, QLatin1Char('n')) + QLatin1String(".bin") << 0644 << true << 022;
}

void TestImageCheck::uploadReplacesTargetOnCommit() {
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(bool, commit);
    QFETCH(int, mask);
    const mode_t oldMask = ::umask(mode_t(mask));
    // The mask belongs to the process. The guard restores it on every way out, including the early
    // return of a failed check, so the next row starts from the original one.
    const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(name);
    const QByteArray old(1000, 'x');
    if (mode >= 0) {
        QVERIFY(ImageBuilder::writeFile(path, old));
        // chmod sets the mode exactly, whereas the mode given when a file is created is reduced by
        // the mask.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    const QStringList before = folderEntries(folder.path());

    UploadFile file;
    // 4096 blocks are announced but only 512 bytes are written below. The commit succeeds all the
    // same: the number of blocks received is not its concern.
    const Prepared prepared = prepareUpload(path, 4096, file);
    QCOMPARE(prepared.error, QString());
    QCOMPARE(int(prepared.totalBlock), 4096);
    QVERIFY(prepared.created);
    QVERIFY(file.isOpen());
    QVERIFY(file.write(QByteArray(512, 'n')));
    // The bytes are written but not committed, so a reader of the target must still see the old
    // content, or no file at all.
    QCOMPARE(readFile(path), mode >= 0 ? old : MissingFile);

    if (commit) {
        QString reason;
        QVERIFY2(file.commit(&reason), qPrintable(reason));
        QCOMPARE(readFile(path), QByteArray(512, 'n'));
        QCOMPARE(modeOf(path), mode >= 0 ? mode : 0666 & ~mask);
        // The listing holds the target alone, which shows that the temporary file is gone too.
        QCOMPARE(folderEntries(folder.path()), QStringList{name});
    } else {
        file.discard();
        QCOMPARE(readFile(path), mode >= 0 ? old : MissingFile);
        if (mode >= 0)
            QCOMPARE(modeOf(path), mode);
        QCOMPARE(folderEntries(folder.path()), before);
    }
    QVERIFY(!file.isOpen());
}

// A target that cannot be replaced when the upload is complete stays as it is, and the
// temporary file goes.
void TestImageCheck::uploadCommitFailureKeepsTarget() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("upload.bin"));
    UploadFile file;
    // The name is still free at this point, so preparing succeeds and the conflict shows up only
    // at the commit.
    QCOMPARE(prepareUpload(path, 2, file).error, QString());
    QVERIFY(file.write(QByteArray(512, 'n')));
    // Meanwhile a folder with something in it took the name.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("upload.bin/inside")));
    QString reason;
    QVERIFY(!file.commit(&reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(folderEntries(folder.path()), QStringList{QStringLiteral("upload.bin")});
    QVERIFY(!file.isOpen());
}

// Zero blocks is a success without a file: the error is empty, yet created is false and the file
// is closed. A caller must therefore not take an empty error as proof of an open file. The ten
// bytes already under that name stay.
void TestImageCheck::uploadOfNoBlocksTouchesNothing() {
    const QString path = dir.filePath(QStringLiteral("keep.bin"));
    QVERIFY(ImageBuilder::writeFile(path, QByteArray(10, 'k')));
    UploadFile file;
    const Prepared prepared = prepareUpload(path, 0, file);
    QCOMPARE(prepared.error, QString());
    QCOMPARE(int(prepared.totalBlock), 0);
    QVERIFY(!prepared.created);
    QVERIFY(!file.isOpen());
    QCOMPARE(QFileInfo(path).size(), 10);
}

void TestImageCheck::uploadRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("error"); // %1 is the path
    QTest::newRow("folder missing") << "missing/upload.bin" << 256
                                    << "Error: %1 cannot be created (No such file or directory).";
    QTest::newRow("target is a folder")
        << "folder" << 256 << "Error: %1 cannot be deleted (Is a directory).";
    QTest::newRow("negative block count") << "upload.bin" << -1 << "Error: Invalid block count.";
    // Removing a FIFO would succeed, but it is not a file to replace.
    QTest::newRow("target is a FIFO")
        << "fifo" << 256 << "Error: %1 cannot be created (Not a regular file).";
}

void TestImageCheck::uploadRefusals() {
    QFETCH(QString, name);
    QFETCH(int, blocks);
    QFETCH(QString, error);
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder/inside")));
    const QString path = dir.filePath(name);
    const bool fifo = name == QLatin1String("fifo");
    if (fifo && !QFileInfo::exists(path))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    UploadFile file;
    // The block count is a signed 16-bit value, so -1 arrives as -1 and is refused as negative.
    const Prepared prepared = prepareUpload(path, qint16(blocks), file);
    // arg() is called only for texts that hold %1; on a text without a placeholder it would print
    // a warning and insert nothing.
    QCOMPARE(prepared.error, error.contains(QLatin1String("%1")) ? error.arg(path) : error);
    QVERIFY(!prepared.created);
    QVERIFY(!file.isOpen());
    if (fifo)
        QVERIFY(QFileInfo::exists(path) && !QFileInfo(path).isFile());
}

// The step column packs two things: the direction before the colon and the path inside the shared
// folder after it.
void TestImageCheck::refusalsForAnOrdinaryUser_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("error"); // %1 is the path
    QTest::newRow("upload into a read-only folder")
        << "upload:readonly/new.bin"
        << "Error: %1 cannot be created (Permission denied).";
    // In the same folder the wording depends on the target: an existing file "cannot be deleted",
    // a new name "cannot be created".
    QTest::newRow("upload over a file in a read-only folder")
        << "upload:readonly/old.bin"
        << "Error: %1 cannot be deleted (Permission denied).";
    QTest::newRow("download of an image the user may not read")
        << "download:secret.bin"
        << "Error: Cannot access to %1 (Permission denied).";
}

// The files belong to the test's user; the step runs as an ordinary other user (see
// runUnprivileged), for whom the folder is read-only and the image unreadable.
void TestImageCheck::refusalsForAnOrdinaryUser() {
    QFETCH(QString, step);
    QFETCH(QString, error);
    SharedFolder shared;
    QVERIFY(shared.isValid());
    const QString readonly = shared.filePath(QStringLiteral("readonly"));
    QVERIFY(QDir().mkpath(readonly));
    QVERIFY(ImageBuilder::writeFile(readonly + QStringLiteral("/old.bin"), QByteArray(10, 'o')));
    QVERIFY(ImageBuilder::writeFile(shared.filePath(QStringLiteral("secret.bin")),
                                    ImageBuilder::family1Image(65536)));
    // The folder is closed only after old.bin has been put into it; 0555 takes the right to add or
    // remove names from everyone but root.
    QCOMPARE(::chmod(QFile::encodeName(readonly).constData(), 0555), 0);
    QCOMPARE(
        ::chmod(QFile::encodeName(shared.filePath(QStringLiteral("secret.bin"))).constData(), 0600),
        0);
    // An owner can read a file of mode 0600. Without root the test owns secret.bin, so all
    // permission bits have to go before a read is refused.
    if (!runsAsRoot())
        QCOMPARE(
            ::chmod(QFile::encodeName(shared.filePath(QStringLiteral("secret.bin"))).constData(),
                    0),
            0);

    const bool upload = step.startsWith(QLatin1String("upload:"));
    const QString path = shared.filePath(step.section(QLatin1Char(':'), 1));
    // The outcome comes back as bytes: the error text, a newline, then 1 if anything was created
    // or left open, else 0. The checks run on these two lines, outside the unprivileged step.
    const QByteArray result = runUnprivileged([&] {
        QFile file;
        UploadFile uploadFile;
        const Prepared prepared =
            upload ? prepareUpload(path, 256, uploadFile) : prepareDownload(path, file);
        return (prepared.error + QLatin1Char('\n') +
                QString::number(int(prepared.created || file.isOpen() || uploadFile.isOpen())))
            .toUtf8();
    });
    const QStringList lines = QString::fromUtf8(result).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), error.arg(path));
    QCOMPARE(lines.value(1), QStringLiteral("0"));
    // Nothing was removed or created.
    QCOMPARE(QFileInfo(readonly + QStringLiteral("/old.bin")).size(), 10);
    QVERIFY(!QFileInfo::exists(readonly + QStringLiteral("/new.bin")));
}

QTEST_GUILESS_MAIN(TestImageCheck)
#include "tst_imagecheck.moc"
