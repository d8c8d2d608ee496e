// The checks on a run's file before the port is touched: classification, sizes, the Upload
// target.
#include "engine/imagecheck.h"
#include "imagebuilder.h"
#include "unprivileged.h"

#include <QDir>
#include <QFileInfo>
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
        image.put(parts[0].toLongLong(nullptr, 16), QByteArray::fromHex(parts[1].toLatin1()));
    }
    return image.bytes();
}

} // namespace

class TestImageCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void download_data();
    void download();
    void unreadableDownloadFile_data();
    void unreadableDownloadFile();
    void uploadReplacesTarget_data();
    void uploadReplacesTarget();
    void uploadOfNoBlocksTouchesNothing();
    void uploadRefusals_data();
    void uploadRefusals();
    void refusalsForAnOrdinaryUser_data();
    void refusalsForAnOrdinaryUser();

private:
    QTemporaryDir dir;
};

void TestImageCheck::download_data() {
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<int>("totalBlock");

    const QString invalid = QStringLiteral("Error: Invalid file size.");
    QTest::newRow("64 KiB, whatever it holds")
        << 65536LL << QStringList{QStringLiteral("0:C0DE0149"), QStringLiteral("3000:C0DE0001")}
        << "" << 1 << 1 << "" << 256;
    QTest::newRow("small file of another size")
        << 1000LL << QStringList{} << invalid << 1 << 1 << "" << 0;
    QTest::newRow("256 KiB unknown") << 262144LL << QStringList{} << "" << 0 << 0 << "" << 1024;
    QTest::newRow("family 1 mark")
        << 1048576LL << QStringList{QStringLiteral("10000:02009E02")} << "" << 1 << 1 << "" << 4096;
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
    QTest::newRow("later test overwrites kind 3")
        << 262144LL << QStringList{QStringLiteral("0:BC0DE122"), QStringLiteral("3000:C0DE0001")}
        << "" << 0 << 2 << "C0DE0001" << 1024;
    QTest::newRow("kind 4, last block partly filled")
        << 300000LL << QStringList{QStringLiteral("0:C0DE0149")} << "" << 2 << 4 << "C0DE0149"
        << 1172;
    QTest::newRow("kind 4 just over 64 KiB") << 65537LL << QStringList{QStringLiteral("0:BC0DE149")}
                                             << "" << 2 << 4 << "BC0DE149" << 257;
    QTest::newRow("kind 343") << 300000LL << QStringList{QStringLiteral("0:BC0DE157")} << "" << 2
                              << 343 << "BC0DE157" << 1172;
    QTest::newRow("kind 343 of the largest block count")
        << 32767LL * 256 << QStringList{QStringLiteral("0:C0DE0157")} << "" << 2 << 343
        << "C0DE0157" << 32767;
    QTest::newRow("kind 4 one byte too long for the block count")
        << 32767LL * 256 + 1 << QStringList{QStringLiteral("0:C0DE0149")} << invalid << 2 << 4
        << "C0DE0149" << 0;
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
    QCOMPARE(file.isOpen(), error.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(prepared.fileSize, qint32(size));
        QCOMPARE(file.pos(), 0);
    }
    if (kind == 4 || kind == 343) {
        const QString digits = QStringLiteral("%1").arg(size, 8, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(identified.SizeTag, QStringLiteral("FilesizeHex=") + digits);
    }
}

void TestImageCheck::unreadableDownloadFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "absent.bin"
                             << "No such file or directory";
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

void TestImageCheck::uploadReplacesTarget_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("new file") << false << false;
    QTest::newRow("existing file") << true << false;
    QTest::newRow("read-only file") << true << true;
}

void TestImageCheck::uploadReplacesTarget() {
    QFETCH(bool, exists);
    QFETCH(bool, readOnly);
    const QString path = dir.filePath(QStringLiteral("upload.bin"));
    QFile::remove(path);
    if (exists) {
        QVERIFY(ImageBuilder::writeFile(path, QByteArray(1000, 'x')));
        if (readOnly)
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    }
    QFile file;
    const Prepared prepared = prepareUpload(path, 4096, file);
    QCOMPARE(prepared.error, QString());
    QCOMPARE(int(prepared.totalBlock), 4096);
    QVERIFY(prepared.created);
    QVERIFY(file.isOpen());
    QVERIFY(file.isWritable());
    file.close();
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestImageCheck::uploadOfNoBlocksTouchesNothing() {
    const QString path = dir.filePath(QStringLiteral("keep.bin"));
    QVERIFY(ImageBuilder::writeFile(path, QByteArray(10, 'k')));
    QFile file;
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
    QFile file;
    const Prepared prepared = prepareUpload(path, qint16(blocks), file);
    QCOMPARE(prepared.error, error.contains(QLatin1String("%1")) ? error.arg(path) : error);
    QVERIFY(!prepared.created);
    QVERIFY(!file.isOpen());
    if (fifo)
        QVERIFY(QFileInfo::exists(path) && !QFileInfo(path).isFile());
}

void TestImageCheck::refusalsForAnOrdinaryUser_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("error"); // %1 is the path
    QTest::newRow("upload into a read-only folder")
        << "upload:readonly/new.bin"
        << "Error: %1 cannot be created (Permission denied).";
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
    QCOMPARE(::chmod(QFile::encodeName(readonly).constData(), 0555), 0);
    QCOMPARE(
        ::chmod(QFile::encodeName(shared.filePath(QStringLiteral("secret.bin"))).constData(), 0600),
        0);
    if (!runsAsRoot())
        QCOMPARE(
            ::chmod(QFile::encodeName(shared.filePath(QStringLiteral("secret.bin"))).constData(),
                    0),
            0);

    const bool upload = step.startsWith(QLatin1String("upload:"));
    const QString path = shared.filePath(step.section(QLatin1Char(':'), 1));
    const QByteArray result = runUnprivileged([&] {
        QFile file;
        const Prepared prepared =
            upload ? prepareUpload(path, 256, file) : prepareDownload(path, file);
        return (prepared.error + QLatin1Char('\n') +
                QString::number(int(prepared.created || file.isOpen())))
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
