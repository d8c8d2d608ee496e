// SPDX-License-Identifier: MIT
#include "platform/apppaths.h"
#include "platform/inifile.h"
#include "settings/settingsstore.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A settings file as a person might have edited it: comments, blank lines, odd letter case,
// blanks around "=", keys and sections the program does not know, LF line ends.
const QByteArray HandEdited = "; Settings for the bench PC\n"
                              "\n"
                              "[comport]\n"
                              "com = 3\n"
                              "BAUDRATE=1\n"
                              "Parity=N ; not used\n"
                              "\n"
                              "[My Own Notes]\n"
                              "who=service desk\n"
                              "\n"
                              "[Options]\n"
                              "Verify=0\n"
                              "LogOption=&Summary\n";

} // namespace

// Checks the settings functions against a real ini file in a temporary folder, comparing both the
// values read back and the exact bytes on disk. AppPaths holds the path that ReadIni() and
// WriteIni() use, so tests steer them by changing it, and init() puts it back before each one. The
// byte checks pin the rule that a write changes only its own line and leaves the rest of a
// hand-edited file alone.
class TestSettingsStore : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run and is deleted along with this object; init() empties it
    // between tests.
    QTemporaryDir dir;
    QString iniPath;

private Q_SLOTS:
    // Runs before every test and data row. Setting the path again matters as much as deleting
    // files, since some tests point AppPaths at another file and do not restore it.
    void init() {
        QVERIFY(dir.isValid());
        iniPath = dir.filePath(QStringLiteral("Kestrova.ini"));
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(name));
        AppPaths::setIniFilePath(iniPath);
    }
    // Runs once after the last test, so AppPaths stops naming a file in a folder that is about to
    // be deleted.
    void cleanupTestCase() { AppPaths::setIniFilePath(QString()); }

    void freshFolderReadsEverythingAbsent();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void namesMatchRegardlessOfCase();
    void longValueIsCut();
    void emptyValueReadsLikeMissingKey();
    void handEditedFileSurvivesWrite_data();
    void handEditedFileSurvivesWrite();
    void writeIntoMissingFolderFailsSilently();
    void writeOnFullDiskKeepsOldFile();
    void usesTheFileNamedByAppPaths();
};

void TestSettingsStore::freshFolderReadsEverythingAbsent() {
    QCOMPARE(ReadIni(Settings::ComPortSection, Settings::ComKey), QString());
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::VerifyKey), QString());
    QCOMPARE(ReadIni(Settings::LastOpenFileSection, Settings::recentFileKey(1)), QString());
    // Reading must not create the file as a side effect.
    QVERIFY(!QFile::exists(iniPath));
}

// The values contain characters a parser could trip over: an ampersand, blanks inside a path,
// slashes and dashes.
void TestSettingsStore::valuesRoundTrip_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("port") << QString(Settings::ComPortSection) << QString(Settings::ComKey) << "16";
    QTest::newRow("log option with ampersand")
        << QString(Settings::OptionsSection) << QString(Settings::LogOptionKey)
        << QString(Settings::LogDisable);
    QTest::newRow("recent file") << QString(Settings::LastOpenFileSection)
                                 << Settings::recentFileKey(4)
                                 << "/home/tech/Firmware 2024/main v2.bin";
    QTest::newRow("port map device") << QString(Settings::PortMapSection)
                                     << Settings::portMapKey(12) << "/dev/serial/by-id/usb-X-if00";
}

void TestSettingsStore::valuesRoundTrip() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Stored first in a different section, so the final comparison shows that the second write
    // left its neighbour intact.
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::No);
    WriteIni(section, key, value);
    QCOMPARE(ReadIni(section, key), value);
    QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey),
             QString(QStringLiteral("No")));
}

void TestSettingsStore::namesMatchRegardlessOfCase() {
    WriteIni(QStringLiteral("Options"), QStringLiteral("Verify"), QStringLiteral("1"));
    QCOMPARE(ReadIni(QStringLiteral("Options"), QStringLiteral("verify")), QStringLiteral("1"));
    // Must find the existing line despite the different case. The file then still has one section
    // and one key, spelled as first written, with only the value changed from 1 to 0.
    WriteIni(QStringLiteral("OPTIONS"), QStringLiteral("VERIFY"), QStringLiteral("0"));
    QCOMPARE(ReadIni(QStringLiteral("options"), QStringLiteral("Verify")), QStringLiteral("0"));
    QCOMPARE(readFile(iniPath), QByteArray("[Options]\r\nVerify=0\r\n"));
}

void TestSettingsStore::longValueIsCut() {
    const QString value(300, QLatin1Char('x'));
    WriteIni(Settings::PathSection, Settings::LastPathKey, value);
    // Of 300 characters, the first 254 come back. Only the value read is checked, not how much the
    // file holds.
    QCOMPARE(ReadIni(Settings::PathSection, Settings::LastPathKey), value.left(254));
}

void TestSettingsStore::emptyValueReadsLikeMissingKey() {
    WriteIni(Settings::OptionsSection, Settings::VerifyKey, Settings::VerifyOn);
    // An empty value blanks the line but keeps the key: the file holds "Verify=", yet a reader
    // gets the same result as for a key that was never there.
    WriteIni(Settings::OptionsSection, Settings::VerifyKey, QString());
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::VerifyKey), QString());
    QCOMPARE(readFile(iniPath), QByteArray("[Options]\r\nVerify=\r\n"));
}

// Each expected file is a copy of HandEdited with one edit made by hand, so any other byte that
// changes fails the row.
void TestSettingsStore::handEditedFileSurvivesWrite_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QByteArray changed = HandEdited;
    // Everything up to and including "=" is kept, with the file's own spelling and the blank
    // before it. The blank after "=" goes with the old value, and the line keeps its LF end.
    changed.replace("com = 3\n", "com =5\n");
    QTest::newRow("known key, other case") << "COMPort"
                                           << "COM"
                                           << "5" << changed;

    changed = HandEdited;
    changed.replace("who=service desk\n", "who=night shift\n");
    QTest::newRow("unknown section") << "my own notes"
                                     << "WHO"
                                     << "night shift" << changed;

    changed = HandEdited;
    // An added line ends in CRLF even though its neighbours end in LF; existing line ends are not
    // converted.
    changed.replace("LogOption=&Summary\n", "LogOption=&Summary\nDesktop=No\r\n");
    QTest::newRow("new key at end of section") << "Options"
                                               << "Desktop"
                                               << "No" << changed;

    changed = HandEdited;
    // The new key goes after the section's last non-blank line, so the blank line still separates
    // it from the next section. The trailing remark on the Parity line stays.
    changed.replace("Parity=N ; not used\n", "Parity=N ; not used\nCOM9=/dev/ttyUSB0\r\n");
    QTest::newRow("new key before blank line") << "comPort"
                                               << "COM9"
                                               << "/dev/ttyUSB0" << changed;

    // A section that does not exist is appended after the last line, with no blank line in
    // between.
    changed = HandEdited + "[Status]\r\nProgramming=No\r\n";
    QTest::newRow("new section at end") << "Status"
                                        << "Programming"
                                        << "No" << changed;
}

void TestSettingsStore::handEditedFileSurvivesWrite() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QVERIFY(writeFile(iniPath, HandEdited));
    WriteIni(section, key, value);
    QCOMPARE(readFile(iniPath), expected);
    QCOMPARE(ReadIni(section, key), value);
    // Reads a key the program does not know, in yet another letter case. Only the "unknown
    // section" row changed it; all others must still find "service desk".
    QCOMPARE(ReadIni(QStringLiteral("My Own Notes"), QStringLiteral("Who")),
             section.compare(QStringLiteral("my own notes"), Qt::CaseInsensitive) == 0
                 ? value
                 : QString(QStringLiteral("service desk")));
}

void TestSettingsStore::writeIntoMissingFolderFailsSilently() {
    // The folder named for the settings file is a regular file: nothing can be created there.
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QVERIFY(writeFile(blocker, HandEdited));
    AppPaths::setIniFilePath(blocker + QStringLiteral("/Kestrova.ini"));
    // WriteIni() reports nothing to its caller, so the failure shows only in the value being
    // absent afterwards and the blocking file being unchanged.
    WriteIni(Settings::ComPortSection, Settings::ComKey, QStringLiteral("2"));
    QCOMPARE(ReadIni(Settings::ComPortSection, Settings::ComKey), QString());
    QCOMPARE(readFile(blocker), HandEdited);
}

void TestSettingsStore::writeOnFullDiskKeepsOldFile() {
    QVERIFY(writeFile(iniPath, HandEdited));
    {
        // The limit applies only inside this block, so the checks below run without it. It equals
        // the old file's size, so a single added line is already too much.
        FileSizeLimit limit(HandEdited.size()); // the old file fits, the grown one does not
        QVERIFY(limit.active);
        WriteIni(Settings::OptionsSection, Settings::DesktopKey, Settings::Yes);
        // Repeats the write one level down, because IniFile::write() returns the success flag that
        // WriteIni() does not pass on.
        QVERIFY(!IniFile::write(iniPath, Settings::OptionsSection, Settings::DesktopKey,
                                Settings::Yes));
    }
    QCOMPARE(readFile(iniPath), HandEdited);
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::DesktopKey), QString());
    // The folder must hold the settings file and nothing else, so a failed write may not leave a
    // partial file beside it.
    const QStringList leftovers = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(leftovers, QStringList{QStringLiteral("Kestrova.ini")});
}

void TestSettingsStore::usesTheFileNamedByAppPaths() {
    const QString other = dir.filePath(QStringLiteral("other.ini"));
    QVERIFY(writeFile(other, "[Path]\r\nLastPath=/srv/images\r\n"));
    // The other file already exists, but the path still names the old one, so its value must not
    // be seen yet.
    QCOMPARE(ReadIni(Settings::PathSection, Settings::LastPathKey), QString());
    AppPaths::setIniFilePath(other);
    // The new path takes effect on the very next read, so neither the path nor earlier content may
    // be cached across a change.
    QCOMPARE(ReadIni(Settings::PathSection, Settings::LastPathKey), QStringLiteral("/srv/images"));
}

// Nothing here uses widgets, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
