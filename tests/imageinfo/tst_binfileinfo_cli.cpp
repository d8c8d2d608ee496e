// SPDX-License-Identifier: MIT
#include "flashcli/infocommands.h"
#include "support/imagebuilder.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

// Runs the info command in-process and checks its exit code, standard output and error text for
// bad arguments, unreadable files and readable images. Test slots pass arguments through one
// helper that captures both streams, while images are built in memory and written to a temporary
// folder shared by the slots. Qt Test calls initTestCase first, then the slots in declaration
// order, running a slot once per row of its matching _data function. The starting exit code of -1
// matches none of the codes the tests expect: 0, 5 and 64.
struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Puts the word "info" ahead of the given arguments, so callers list just what follows it. The
// streams write straight into the strings of result, which must therefore outlive them.
CommandResult runInfo(const QStringList& arguments) {
    CommandResult result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.exitCode = runInfoCommand(QStringList{QStringLiteral("info")} + arguments, out, err);
    return result;
}

// The expected records depend on these values: 2 and 5 appear as version 2.05, with the second
// number padded to two digits, 'F' appears as French, and 262144 bytes / 1024 gives 256KB.
QByteArray headerImage() {
    return ImageBuilder(262144)
        .signature("C0DE0149")
        .infoHeader(1, 2, 5, "MX-16", "2024-03-01", 'F')
        .crcTrailer()
        .bytes();
}

} // namespace

class TestInfoCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void help();
    void unreadableImages_data();
    void unreadableImages();
    void plainRecord();
    void jsonRecord_data();
    void jsonRecord();

private:
    QString writeImage(const QString& name, const QByteArray& bytes);
    // Removed with its contents when the test object is destroyed. File names are shared between
    // slots, so no slot may create missing.bin, which has to stay absent.
    QTemporaryDir dir;
};

// A failure here makes Qt Test skip the remaining slots, so they can rely on the folder. The C
// locale keeps default-locale formatting independent of the machine.
void TestInfoCommand::initTestCase() {
    QVERIFY(dir.isValid());
    QLocale::setDefault(QLocale::c());
}

// Returns an empty path if writing fails. Callers pass it on unchecked, and the command answers an
// empty path with 64, so their comparison with 0 fails.
QString TestInfoCommand::writeImage(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    return ImageBuilder::writeFile(path, bytes) ? path : QString();
}

// None of the named images is created. Exit code 64 instead of 5 thus shows that arguments are
// rejected before a file is opened, even when the unknown option follows the image.
void TestInfoCommand::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no image") << QStringList{};
    QTest::newRow("only --json") << QStringList{QStringLiteral("--json")};
    QTest::newRow("two images") << QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")};
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--xml"), QStringLiteral("a.bin")};
    QTest::newRow("unknown short option")
        << QStringList{QStringLiteral("a.bin"), QStringLiteral("-j")};
    QTest::newRow("empty path") << QStringList{QStringLiteral("")};
}

void TestInfoCommand::usageErrors() {
    QFETCH(QStringList, arguments);
    const CommandResult result = runInfo(arguments);
    QCOMPARE(result.exitCode, 64);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.err.startsWith(QStringLiteral("Usage: kestrova-flash info IMAGE [--json]")));
}

// Requested help counts as success and goes to standard output, whereas the same usage text goes
// to the error stream after a bad call.
void TestInfoCommand::help() {
    const CommandResult result = runInfo({QStringLiteral("--help")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.startsWith(QStringLiteral("Usage: kestrova-flash info IMAGE [--json]")));
}

void TestInfoCommand::unreadableImages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // A fragment that must occur somewhere in the error text, not the whole message.
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.bin" << QByteArray() << "no such file";
    QTest::newRow("folder") << "folder.bin" << QByteArray() << "not a regular file";
    // Zero bytes are reported as too short, while the 518 bytes of the next row (500 spaces plus
    // an 18-letter name) pass that length check and are reported as damaged.
    QTest::newRow("empty file") << "empty.bin" << QByteArray() << "too short";
    QTest::newRow("firm name at the end")
        << "cut.bin" << QByteArray(500, ' ') + "MORVELANTHISQUADRE"
        << "damaged";
}

void TestInfoCommand::unreadableImages() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = dir.filePath(name);
    // The folder row needs a directory under the image's name, and the missing row needs nothing
    // on disk; both ignore their bytes column.
    if (name == QStringLiteral("folder.bin"))
        QVERIFY(QDir(dir.path()).mkpath(name));
    else if (name != QStringLiteral("missing.bin"))
        QVERIFY(ImageBuilder::writeFile(path, bytes));
    // Asking for JSON must not change failures: the error stays plain text on the error stream and
    // standard output stays empty.
    for (const QStringList& arguments :
         {QStringList{path}, QStringList{path, QStringLiteral("--json")}}) {
        const CommandResult result = runInfo(arguments);
        QCOMPARE(result.exitCode, 5);
        QVERIFY(result.out.isEmpty());
        QVERIFY2(result.err.startsWith(QStringLiteral("kestrova-flash: ")), qPrintable(result.err));
        // The path must appear exactly as passed in, including its separators.
        QVERIFY2(result.err.contains(path), qPrintable(result.err));
        QVERIFY2(result.err.contains(reason), qPrintable(result.err));
    }
}

void TestInfoCommand::plainRecord() {
    const QString path = writeImage(QStringLiteral("MX16_F.bin"), headerImage());
    const CommandResult result = runInfo({path});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.err.isEmpty());
    QStringList lines = result.out.split(u'\n');
    // The output ends with a newline, so splitting leaves one empty last element. Removing it
    // leaves 14 lines: two checksum lines and the twelve in expected.
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 14);
    QVERIFY(lines[0].startsWith(QStringLiteral("Checksum: ")));
    // The short checksum is the last four characters of the full one, for example 8C07 from
    // 138C07.
    QCOMPARE(lines[1], QStringLiteral("ChecksumShort: ") + lines[0].right(4));
    const QStringList rest = lines.mid(2);
    const QStringList expected = {
        QStringLiteral("Version: 2.05"),         QStringLiteral("Language: French"),
        QStringLiteral("DateStamp: 2024-03-01"), QStringLiteral("Model: MX-16"),
        QStringLiteral("FileName: MX16_F.bin"),  QStringLiteral("Folder: ") + dir.path(),
        QStringLiteral("SizeText: 256KB"),       QStringLiteral("FileClass: 2"),
        QStringLiteral("ImageType: 8"),          QStringLiteral("HasBC0DMark: false"),
        QStringLiteral("HasInfoHeader: true"),   QStringLiteral("Format: "),
    };
    // Comparing whole lists also fixes the order of the fields, and an empty Format still prints
    // its label and trailing space.
    QCOMPARE(rest, expected);
}

// Rows list just the values to compare, so the header image can leave out its checksums. FileName
// and Folder are checked in the test itself because the folder is known only at run time.
void TestInfoCommand::jsonRecord_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("header image")
        << headerImage()
        << QJsonObject{{QStringLiteral("Version"), QStringLiteral("2.05")},
                       {QStringLiteral("Language"), QStringLiteral("French")},
                       {QStringLiteral("DateStamp"), QStringLiteral("2024-03-01")},
                       {QStringLiteral("Model"), QStringLiteral("MX-16")},
                       {QStringLiteral("SizeText"), QStringLiteral("256KB")},
                       {QStringLiteral("FileClass"), 2},
                       {QStringLiteral("ImageType"), 8},
                       {QStringLiteral("HasBC0DMark"), false},
                       {QStringLiteral("HasInfoHeader"), true},
                       {QStringLiteral("Format"), QStringLiteral("")}};
    // An unsupported format is still a successful run, with the problem stated in Format. Missing
    // text becomes N/A, the version shrinks to its bare point, and 40000 / 1024 = 39.06 is shown
    // as 39KB.
    QTest::newRow("legacy image of no supported format")
        << ImageBuilder(40000, ' ').signature("12345678").englishMarker(3000, "German").bytes()
        << QJsonObject{{QStringLiteral("Checksum"), QStringLiteral("138C07")},
                       {QStringLiteral("ChecksumShort"), QStringLiteral("8C07")},
                       {QStringLiteral("Version"), QStringLiteral(".")},
                       {QStringLiteral("Language"), QStringLiteral("English/German")},
                       {QStringLiteral("DateStamp"), QStringLiteral("N/A")},
                       {QStringLiteral("Model"), QStringLiteral("N/A")},
                       {QStringLiteral("SizeText"), QStringLiteral("39KB")},
                       {QStringLiteral("FileClass"), 0},
                       {QStringLiteral("ImageType"), 0},
                       {QStringLiteral("HasBC0DMark"), false},
                       {QStringLiteral("HasInfoHeader"), false},
                       {QStringLiteral("Format"), QStringLiteral("Invalid file format.")}};
}

void TestInfoCommand::jsonRecord() {
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonObject, expected);
    // Both rows use the same file name, so the second image replaces the first.
    const QString path = writeImage(QStringLiteral("image.bin"), bytes);
    // The option comes before the image here and after it in unreadableImages, so both orders are
    // covered.
    const CommandResult result = runInfo({QStringLiteral("--json"), path});
    QCOMPARE(result.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonObject object = document.object();
    const QStringList keys = {QStringLiteral("Checksum"),      QStringLiteral("ChecksumShort"),
                              QStringLiteral("Version"),       QStringLiteral("Language"),
                              QStringLiteral("DateStamp"),     QStringLiteral("Model"),
                              QStringLiteral("FileName"),      QStringLiteral("Folder"),
                              QStringLiteral("SizeText"),      QStringLiteral("FileClass"),
                              QStringLiteral("ImageType"),     QStringLiteral("HasBC0DMark"),
                              QStringLiteral("HasInfoHeader"), QStringLiteral("Format")};
    QStringList actualKeys = object.keys();
    QStringList sortedKeys = keys;
    // Sorting both lists makes this a check for missing or extra keys, independent of their order.
    actualKeys.sort();
    sortedKeys.sort();
    QCOMPARE(actualKeys, sortedKeys);
    QCOMPARE(object.value(QStringLiteral("FileName")).toString(), QStringLiteral("image.bin"));
    QCOMPARE(object.value(QStringLiteral("Folder")).toString(), dir.path());
    // QJsonValue comparison includes the type, so FileClass must be a number and HasInfoHeader a
    // boolean; the string "2" would not equal 2.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(object.value(it.key()), it.value());
}

// Starts a QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestInfoCommand)
#include "tst_binfileinfo_cli.moc"
