#include "flashcli/infocommands.h"
#include "imagebuilder.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

CommandResult runInfo(const QStringList& arguments) {
    CommandResult result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.exitCode = runInfoCommand(QStringList{QStringLiteral("info")} + arguments, out, err);
    return result;
}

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
    QTemporaryDir dir;
};

void TestInfoCommand::initTestCase() {
    QVERIFY(dir.isValid());
    QLocale::setDefault(QLocale::c());
}

QString TestInfoCommand::writeImage(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    return ImageBuilder::writeFile(path, bytes) ? path : QString();
}

void TestInfoCommand::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no image") << QStringList{};
    QTest::newRow("only --json") << QStringList{"--json"};
    QTest::newRow("two images") << QStringList{"a.bin", "b.bin"};
    QTest::newRow("unknown option") << QStringList{"--xml", "a.bin"};
    QTest::newRow("unknown short option") << QStringList{"a.bin", "-j"};
    QTest::newRow("empty path") << QStringList{""};
}

void TestInfoCommand::usageErrors() {
    QFETCH(QStringList, arguments);
    const CommandResult result = runInfo(arguments);
    QCOMPARE(result.exitCode, 64);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.err.startsWith(QStringLiteral("Usage: kestrova-flash info IMAGE [--json]")));
}

void TestInfoCommand::help() {
    const CommandResult result = runInfo({QStringLiteral("--help")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.startsWith(QStringLiteral("Usage: kestrova-flash info IMAGE [--json]")));
}

void TestInfoCommand::unreadableImages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.bin" << QByteArray() << "no such file";
    QTest::newRow("folder") << "folder.bin" << QByteArray() << "not a regular file";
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
    if (name == QStringLiteral("folder.bin"))
        QVERIFY(QDir(dir.path()).mkpath(name));
    else if (name != QStringLiteral("missing.bin"))
        QVERIFY(ImageBuilder::writeFile(path, bytes));
    for (const QStringList& arguments : {QStringList{path}, QStringList{path, "--json"}}) {
        const CommandResult result = runInfo(arguments);
        QCOMPARE(result.exitCode, 5);
        QVERIFY(result.out.isEmpty());
        QVERIFY2(result.err.startsWith(QStringLiteral("kestrova-flash: ")), qPrintable(result.err));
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
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 14);
    QVERIFY(lines[0].startsWith(QStringLiteral("Checksum: ")));
    QCOMPARE(lines[1], QStringLiteral("ChecksumShort: ") + lines[0].right(4));
    const QStringList rest = lines.mid(2);
    const QStringList expected = {
        "Version: 2.05",        "Language: French",      "DateStamp: 2024-03-01", "Model: MX-16",
        "FileName: MX16_F.bin", "Folder: " + dir.path(), "SizeText: 256KB",       "FileClass: 2",
        "ImageType: 8",         "HasBC0DMark: false",    "HasInfoHeader: true",   "Format: ",
    };
    QCOMPARE(rest, expected);
}

void TestInfoCommand::jsonRecord_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("header image")
        << headerImage()
        << QJsonObject{{"Version", "2.05"}, {"Language", "French"}, {"DateStamp", "2024-03-01"},
                       {"Model", "MX-16"},  {"SizeText", "256KB"},  {"FileClass", 2},
                       {"ImageType", 8},    {"HasBC0DMark", false}, {"HasInfoHeader", true},
                       {"Format", ""}};
    QTest::newRow("legacy image of no supported format")
        << ImageBuilder(40000, ' ').signature("12345678").englishMarker(3000, "German").bytes()
        << QJsonObject{{"Checksum", "138C07"},   {"ChecksumShort", "8C07"},
                       {"Version", "."},         {"Language", "English/German"},
                       {"DateStamp", "N/A"},     {"Model", "N/A"},
                       {"SizeText", "39KB"},     {"FileClass", 0},
                       {"ImageType", 0},         {"HasBC0DMark", false},
                       {"HasInfoHeader", false}, {"Format", "Invalid file format."}};
}

void TestInfoCommand::jsonRecord() {
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonObject, expected);
    const QString path = writeImage(QStringLiteral("image.bin"), bytes);
    const CommandResult result = runInfo({QStringLiteral("--json"), path});
    QCOMPARE(result.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonObject object = document.object();
    const QStringList keys = {"Checksum",      "ChecksumShort", "Version",   "Language",
                              "DateStamp",     "Model",         "FileName",  "Folder",
                              "SizeText",      "FileClass",     "ImageType", "HasBC0DMark",
                              "HasInfoHeader", "Format"};
    QStringList actualKeys = object.keys();
    QStringList sortedKeys = keys;
    actualKeys.sort();
    sortedKeys.sort();
    QCOMPARE(actualKeys, sortedKeys);
    QCOMPARE(object.value("FileName").toString(), QStringLiteral("image.bin"));
    QCOMPARE(object.value("Folder").toString(), dir.path());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QCOMPARE(object.value(it.key()), it.value());
}

QTEST_GUILESS_MAIN(TestInfoCommand)
#include "tst_binfileinfo_cli.moc"
