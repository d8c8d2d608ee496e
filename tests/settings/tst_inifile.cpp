// SPDX-License-Identifier: MIT
#include "platform/inifile.h"
#include "support/childprocess.h"
#include "support/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the permission bits, with the set-ID and sticky bits, and masks off the file type, so the
// result compares directly with a chmod value such as 0640. A failed stat gives 0, so a missing
// file does not match a nonzero expected mode. stat follows symbolic links: for a link this is the
// mode of its target.
unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Lists names, not paths, sorted by name. Hidden entries and folders are included so that a
// leftover starting with a dot, or a leftover folder, shows up as well.
QStringList everyFileIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the table for
// the slot it is named after. init() runs before each table row, so a row starts without test.ini.
// The tests drive IniFile through its static calls and check the bytes on disk with readFile, so a
// mistake shared by reading and writing cannot hide itself.
class TestIniFile : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run and goes away with the test object. Files under names other
    // than test.ini stay behind for later tests, which is why the checks for leftovers in it
    // filter by name instead of comparing the full listing.
    QTemporaryDir dir;
    QString path;

private Q_SLOTS:
    // Clears test.ini alone; that there may be nothing to remove is fine, so the result is not
    // checked. If the path is a symbolic link, the link goes and its target stays.
    void init() {
        QVERIFY(dir.isValid());
        path = dir.filePath(QStringLiteral("test.ini"));
        QFile::remove(path);
    }

    void readsFromFile_data();
    void readsFromFile();
    void writesIntoFile_data();
    void writesIntoFile();
    void roundTripsValues_data();
    void roundTripsValues();
    void refusesTextThatBreaksTheLayout_data();
    void refusesTextThatBreaksTheLayout();
    void missingFileReadsEmpty();
    void failedWriteLeavesOldFileWhole();
    void readsEveryTimeFromDisk();
    void writersAtOnceLoseNothing_data();
    void writersAtOnceLoseNothing();
    void replacementKeepsPermissions();
    void readOnlyFileOrFolderIsNotWritten_data();
    void readOnlyFileOrFolderIsNotWritten();
    void unchangedValueLeavesFileAlone_data();
    void unchangedValueLeavesFileAlone();
};

// A missing section, a missing key and an empty value all expect an empty string. QString compares
// null and empty as equal, so these rows do not tell the two apart.
void TestIniFile::readsFromFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray basic = "[COMPort]\r\nCOM=3\r\nBaudRate=1\r\n[Options]\r\nVerify=1\r\n";
    QTest::newRow("plain") << basic << "COMPort"
                           << "COM"
                           << "3";
    QTest::newRow("second section") << basic << "Options"
                                    << "Verify"
                                    << "1";
    QTest::newRow("key case") << basic << "Options"
                              << "verify"
                              << "1";
    QTest::newRow("section case") << basic << "comport"
                                  << "BAUDRATE"
                                  << "1";
    QTest::newRow("key in other section") << basic << "Options"
                                          << "COM"
                                          << "";
    QTest::newRow("missing section") << basic << "Path"
                                     << "LastPath"
                                     << "";
    // Blanks go from around the section name, the key and the value, but the one inside "/home/x
    // y" stays.
    QTest::newRow("blanks around names and =")
        << QByteArray("  [ Path ]  \n  LastPath  =  /home/x y  \n") << "Path"
        << "LastPath"
        << "/home/x y";
    QTest::newRow("empty value") << QByteArray("[A]\nK=\n") << "A"
                                 << "K"
                                 << "";
    QTest::newRow("key before any section") << QByteArray("K=1\n[A]\n") << "A"
                                            << "K"
                                            << "";
    QTest::newRow("comment is no key") << QByteArray("[A]\n;K=1\n#K=2\n") << "A"
                                       << "K"
                                       << "";
    // The second key differs in letter case alone, so it counts as the same key. The first one
    // must win in read and in readSection, where a later line must not overwrite the stored entry.
    QTest::newRow("first of duplicate keys") << QByteArray("[A]\nK=1\nk=2\n") << "A"
                                             << "K"
                                             << "1";
    // Outer blanks are trimmed before the pair of quotes is removed, and what was inside the
    // quotes is kept: two blanks, the letter and one blank.
    QTest::newRow("quotes removed") << QByteArray("[A]\nK= \"  a \" \n") << "A"
                                    << "K"
                                    << "  a ";
    // One quote is both the first and the last character of the value; removing a pair takes at
    // least two characters.
    QTest::newRow("lone quote kept") << QByteArray("[A]\nK=\"\n") << "A"
                                     << "K"
                                     << "\"";
    // The line splits at its first =, so later ones belong to the value.
    QTest::newRow("value holds =") << QByteArray("[A]\nK=a=b\n") << "A"
                                   << "K"
                                   << "a=b";
    QTest::newRow("old Mac line ends") << QByteArray("[A]\rK=1\rL=2") << "A"
                                       << "L"
                                       << "2";
    // After K=1 the \n ends the line and the \r that follows ends an empty one; \n\r is not a
    // single ending. The lone \r after [B] ends the header.
    QTest::newRow("mixed line ends") << QByteArray("[A]\r\nK=1\n\r[B]\rL=2\n") << "B"
                                     << "L"
                                     << "2";
    // With the mark left in place the first line would not start with [ and section A would not be
    // found.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[A]\nK=1\n") << "A"
                                     << "K"
                                     << "1";
    // The final e is spelled \x65 because a hex escape takes in every hex digit that follows: a
    // plain e after \x9F would become part of that escape.
    QTest::newRow("UTF-8 value") << QByteArray("[A]\nK=Gr\xC3\xBC\xC3\x9F\x65\n") << "A"
                                 << "K" << QString::fromUtf8("Grüße");
    QTest::newRow("last line without ending") << QByteArray("[A]\nK=1") << "A"
                                              << "K"
                                              << "1";
    // The limit is tested from both sides: 300 characters come back as the first 254, and exactly
    // 254 come back whole.
    const QByteArray longValue(300, 'v');
    QTest::newRow("300 characters cut to 254") << QByteArray("[A]\nK=" + longValue + "\n") << "A"
                                               << "K" << QString(254, QLatin1Char('v'));
    QTest::newRow("254 characters kept")
        << QByteArray("[A]\nK=" + QByteArray(254, 'w') + "\n") << "A"
        << "K" << QString(254, QLatin1Char('w'));
}

void TestIniFile::readsFromFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QVERIFY(writeFile(path, content));
    QCOMPARE(IniFile::read(path, section, key), expected);
    // Reading the whole section finds the same value under the key's lower-case name.
    QCOMPARE(IniFile::readSection(path, section).value(key.trimmed().toLower()), expected);
}

// "before" is the file's content ahead of the write, with a null array for no file at all; "after"
// is the exact result. Lines that are added end in \r\n even in a file that uses \n, while lines
// already there keep their own endings.
void TestIniFile::writesIntoFile_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << QByteArray() << "COMPort"
                              << "COM"
                              << "3" << QByteArray("[COMPort]\r\nCOM=3\r\n");
    // What stands up to and including the = is kept, with its indentation, letter case and blank.
    // All after it is the old value, "; old" included, and is replaced, so "  verify = 0 ; old"
    // becomes "  verify =1".
    QTest::newRow("value changed in place, other lines byte for byte")
        << QByteArray("; hand-written\n[options]\n  verify = 0 ; old\nUnknown=x\n\n[Z]\n")
        << "Options"
        << "Verify"
        << "1" << QByteArray("; hand-written\n[options]\n  verify =1\nUnknown=x\n\n[Z]\n");
    // The new line goes right below K=1, the last key of [A], so the note and the blank line stay
    // between it and the next section.
    QTest::newRow("new key after last key of its section, before blanks")
        << QByteArray("[A]\nK=1\n; note\n\n[B]\nL=2\n") << "a"
        << "M"
        << "5" << QByteArray("[A]\nK=1\nM=5\r\n; note\n\n[B]\nL=2\n");
    QTest::newRow("new key in section without keys") << QByteArray("[A]\n\n[B]\n") << "A"
                                                     << "K"
                                                     << "1" << QByteArray("[A]\nK=1\r\n\n[B]\n");
    // K=1 has no line ending, so one is added first; otherwise the new header would run on as part
    // of that value.
    QTest::newRow("new section at end, last line gets an ending")
        << QByteArray("[A]\nK=1") << "B"
        << "L"
        << "2" << QByteArray("[A]\nK=1\r\n[B]\r\nL=2\r\n");
    QTest::newRow("new key in last section without final ending")
        << QByteArray("[A]\r\nK=1") << "A"
        << "L"
        << "2" << QByteArray("[A]\r\nK=1\r\nL=2\r\n");
    // An empty value keeps the line as "K=" and does not delete the key.
    QTest::newRow("empty value stores the key") << QByteArray("[A]\r\nK=1\r\n") << "A"
                                                << "K"
                                                << "" << QByteArray("[A]\r\nK=\r\n");
    QTest::newRow("same value leaves file as it was") << QByteArray("[A]\nK=1\n") << "A"
                                                      << "K"
                                                      << "1" << QByteArray("[A]\nK=1\n");
    // [a] names the same section as [A]. Writing changes the first one, which is also where
    // reading looks, so the value read back is 3.
    QTest::newRow("only first duplicate section changes")
        << QByteArray("[A]\nK=1\n[a]\nK=2\n") << "A"
        << "K"
        << "3" << QByteArray("[A]\nK=3\n[a]\nK=2\n");
    QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBF[A]\nK=1\n") << "A"
                                          << "K"
                                          << "2" << QByteArray("\xEF\xBB\xBF[A]\nK=2\n");
    // The bytes FF and FE cannot occur in UTF-8. Decoding the whole file and encoding it again
    // would turn them into replacement characters, so untouched lines have to be carried over as
    // bytes.
    QTest::newRow("invalid UTF-8 in other lines survives")
        << QByteArray("[A]\nX=\xFF\xFE\nK=1\n") << "A"
        << "K"
        << "2" << QByteArray("[A]\nX=\xFF\xFE\nK=2\n");
    // Without quotes the leading blank would be trimmed on the next read and the value would come
    // back as "2".
    QTest::newRow("value with outer blanks written in quotes")
        << QByteArray("[A]\nK=1\n") << "A"
        << "K"
        << " 2" << QByteArray("[A]\nK=\" 2\"\n");
    QTest::newRow("value written as UTF-8") << QByteArray() << "Path"
                                            << "LastPath" << QString::fromUtf8("/tmp/ä")
                                            << QByteArray("[Path]\r\nLastPath=/tmp/\xC3\xA4\r\n");
}

void TestIniFile::writesIntoFile() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    // isNull, not isEmpty: the default-constructed array of the "new file" row means that no file
    // is created, whereas an empty but non-null one would create an empty file.
    if (!before.isNull())
        QVERIFY(writeFile(path, before));
    QVERIFY(IniFile::write(path, section, key, value));
    QCOMPARE(readFile(path), after);
    QCOMPARE(IniFile::read(path, section, key), value);
}

void TestIniFile::roundTripsValues_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("digits") << "3";
    QTest::newRow("ampersand caption") << "&All";
    QTest::newRow("path with blanks") << "/home/user/My Images";
    // These characters have a meaning in the layout, yet after "K=" they are plain text: the line
    // does not start with a bracket or a comment sign, and the first = is the one behind the key.
    QTest::newRow("brackets and =") << "[x]=y;z#";
    QTest::newRow("non-Latin") << QString::fromUtf8("/home/ユーザー/файл.bin");
    QTest::newRow("blanks around") << "  /home/user/folder ending in a blank ";
    QTest::newRow("tab at end") << "value\t";
    // Reading removes one pair of quotes, so a value that has its own pair must be written with
    // another around it to come back unchanged.
    QTest::newRow("in quotes") << "\"quoted\"";
    QTest::newRow("one quote") << "\"";
    QTest::newRow("quote at start only") << "\"abc";
    // A UTF-8 decoder may take a leading U+FEFF for a byte order mark and drop it. Here it is part
    // of the value and must return; the next row has two, so that losing just one shows too.
    QTest::newRow("byte order mark at start") << QChar(0xFEFF) + QStringLiteral("x");
    QTest::newRow("two byte order marks at start")
        << QString(2, QChar(0xFEFF)) + QStringLiteral("x");
}

// The value gets neighbours on both sides: First is stored before it, and section T after it. The
// last write has to parse a file that already holds the value, so a value that upset the layout
// would show in First or in T as well.
void TestIniFile::roundTripsValues() {
    QFETCH(QString, value);
    QVERIFY(
        IniFile::write(path, QStringLiteral("S"), QStringLiteral("First"), QStringLiteral("a")));
    QVERIFY(IniFile::write(path, QStringLiteral("S"), QStringLiteral("K"), value));
    QVERIFY(IniFile::write(path, QStringLiteral("T"), QStringLiteral("K"), QStringLiteral("b")));
    QCOMPARE(IniFile::read(path, QStringLiteral("S"), QStringLiteral("K")), value);
    QCOMPARE(IniFile::read(path, QStringLiteral("S"), QStringLiteral("First")),
             QStringLiteral("a"));
    QCOMPARE(IniFile::read(path, QStringLiteral("T"), QStringLiteral("K")), QStringLiteral("b"));
}

void TestIniFile::refusesTextThatBreaksTheLayout_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // A file name may hold a line break: written as is, it would plant a section of its own.
    QTest::newRow("line break in value") << "Path"
                                         << "LastPath"
                                         << "/tmp/a\n[COMPort]\nCOM=9";
    // A lone \r ends a line when reading, so this value would add the key COM to [Path].
    QTest::newRow("carriage return in value") << "Path"
                                              << "LastPath"
                                              << "/tmp/a\rCOM=9";
    QTest::newRow("line break in key") << "Path"
                                       << "K\nCOM"
                                       << "1";
    // Written out, this would be "K=L=1", which reads back as key K with the value "L=1".
    QTest::newRow("= in key") << "Path"
                              << "K=L"
                              << "1";
    // The key is a single blank, which is empty once trimmed.
    QTest::newRow("empty key") << "Path"
                               << " "
                               << "1";
    QTest::newRow("] in section") << "Pa]th"
                                  << "K"
                                  << "1";
}

void TestIniFile::refusesTextThatBreaksTheLayout() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The file exists beforehand so that a refusal can be checked in both ways: write returns
    // false, and the bytes on disk are the same as before.
    const QByteArray before = "[COMPort]\r\nCOM=3\r\n";
    QVERIFY(writeFile(path, before));
    QVERIFY(!IniFile::write(path, section, key, value));
    QCOMPARE(readFile(path), before);
}

void TestIniFile::missingFileReadsEmpty() {
    QCOMPARE(IniFile::read(path, QStringLiteral("A"), QStringLiteral("K")), QString());
    // A folder in place of the file also reads as empty.
    QCOMPARE(IniFile::read(dir.path(), QStringLiteral("A"), QStringLiteral("K")), QString());
    QVERIFY(!QFile::exists(path)); // reading creates nothing
}

void TestIniFile::failedWriteLeavesOldFileWhole() {
    // The settings path's folder is a regular file, so nothing can be created there; and a
    // directory in place of the file cannot be replaced.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "[A]\nK=1\n"));
    QVERIFY(!IniFile::write(blocker + QStringLiteral("/test.ini"), QStringLiteral("A"),
                            QStringLiteral("K"), QStringLiteral("2")));
    QCOMPARE(readFile(blocker), QByteArray("[A]\nK=1\n"));

    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!IniFile::write(folder, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("2")));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestIniFile::readsEveryTimeFromDisk() {
    QVERIFY(IniFile::write(path, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("1")));
    QCOMPARE(IniFile::read(path, QStringLiteral("A"), QStringLiteral("K")), QStringLiteral("1"));
    // The file is changed behind IniFile's back. A value remembered from the write or the read
    // above would still give 1.
    QVERIFY(writeFile(path, "[A]\nK=2\n"));
    QCOMPARE(IniFile::read(path, QStringLiteral("A"), QStringLiteral("K")), QStringLiteral("2"));
}

void TestIniFile::writersAtOnceLoseNothing_data() {
    // With one section both processes insert lines at the same place; with a section each, both
    // add their own part to the file.
    QTest::addColumn<bool>("sameSection");
    QTest::newRow("one section") << true;
    QTest::newRow("a section each") << false;
}

// Two processes each store a few hundred keys of their own into one file at the same time.
void TestIniFile::writersAtOnceLoseNothing() {
    QFETCH(bool, sameSection);
    constexpr int Writers = 2;
    constexpr int Keys = 300;
    // The file starts with content that neither writer touches, so the test also shows whether
    // foreign parts survive.
    QVERIFY(writeFile(path, "; shared\r\n[Kept]\r\nA=1\r\n"));
    const auto section = [&](int writer) {
        return sameSection ? QStringLiteral("Shared") : QStringLiteral("Writer%1").arg(writer);
    };
    // The writer's number is part of the name, as in W1K299, so no write replaces another and all
    // 600 keys must be there at the end.
    const auto key = [](int writer, int number) {
        return QStringLiteral("W%1K%2").arg(writer).arg(number);
    };
    QVERIFY(runAtOnce(Writers, [&](int writer) {
        for (int number = 0; number < Keys; ++number) {
            // _exit ends the process at once, without the exit handlers of the test program.
            // QVERIFY would not do here, as it would just return from the lambda.
            if (!IniFile::write(path, section(writer), key(writer, number),
                                QString::number(number)))
                ::_exit(1);
        }
    }));
    // If one process stored a file built from content read before the other's last write, that
    // write's key would be gone. A lost key reads as an empty string, which differs from every
    // number, 0 included.
    for (int writer = 0; writer < Writers; ++writer) {
        const QHash<QString, QString> stored = IniFile::readSection(path, section(writer));
        for (int number = 0; number < Keys; ++number)
            QCOMPARE(stored.value(key(writer, number).toLower()), QString::number(number));
    }
    QCOMPARE(IniFile::read(path, QStringLiteral("Kept"), QStringLiteral("A")), QStringLiteral("1"));
    QCOMPARE(everyFileIn(dir.path()).filter(QStringLiteral(".kestrova-tmp")), QStringList());
}

// The replaced file keeps its permissions, and a settings file that is a symbolic link stays
// one: the file it points to is replaced.
void TestIniFile::replacementKeepsPermissions() {
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    QVERIFY(writeFile(real, "[A]\r\nK=1\r\n"));
    // The mode is set explicitly, so the umask has no say in it. It also differs from the 0644 a
    // new file commonly gets, so the replacement has to take it over from the old file.
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QFile::link(real, path));
    QVERIFY(IniFile::write(path, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("2")));
    QCOMPARE(readFile(real), QByteArray("[A]\r\nK=2\r\n"));
    QCOMPARE(modeOf(real), 0640u);
    QVERIFY(QFileInfo(path).isSymLink());
    // init() clears test.ini but not this file. The link at path dangles until the next init()
    // removes it.
    QFile::remove(real);
}

// Renaming a new file over an old one needs write permission on the folder, not on the file. In
// the first row the folder's owner could therefore still replace the file, and the file's own mode
// has to stop the write. In the second the file is writable, but nothing can be created beside it.
void TestIniFile::readOnlyFileOrFolderIsNotWritten_data() {
    QTest::addColumn<unsigned>("fileMode");
    QTest::addColumn<unsigned>("folderMode");
    QTest::newRow("read-only settings file") << 0444u << 0755u;
    QTest::newRow("read-only folder") << 0644u << 0555u;
}

// As an ordinary user: a settings file the user may not write is neither replaced nor
// changed, and nothing is left beside it; it still reads.
void TestIniFile::readOnlyFileOrFolderIsNotWritten() {
    QFETCH(unsigned, fileMode);
    QFETCH(unsigned, folderMode);
    // Switching to another user takes root, and root itself is not held back by permission bits,
    // so the writes cannot be tried directly in this process.
    if (::geteuid() != 0)
        QSKIP("needs root to run the step as another user");
    // The shared folder does not serve here, as QTemporaryDir gives access to its owner alone.
    NobodyFolder folder;
    QVERIFY(folder.ready);
    const QString file = folder.filePath(QStringLiteral("Kestrova.ini"));
    const QByteArray before = "[Options]\r\nVerify=1\r\n";
    QVERIFY(writeFile(file, before));
    QVERIFY(folder.hand(file, fileMode));
    QVERIFY(folder.hand(folder.path(), folderMode));

    // Tries both a changed value and a key in a new section; success of either one gives
    // "written". Verify is then read by the same user, so "refused 1" shows that the file is still
    // readable and holds its old value.
    const QByteArray result = runAsNobody([&] {
        const bool written = IniFile::write(file, QStringLiteral("Options"),
                                            QStringLiteral("Verify"), QStringLiteral("0"));
        const bool added = IniFile::write(file, QStringLiteral("Path"), QStringLiteral("LastPath"),
                                          QStringLiteral("/srv"));
        return QByteArray(written || added ? "written" : "refused") + ' ' +
               IniFile::read(file, QStringLiteral("Options"), QStringLiteral("Verify")).toUtf8();
    });
    QCOMPARE(result, QByteArray("refused 1"));
    QCOMPARE(readFile(file), before);
    QCOMPARE(modeOf(file), fileMode);
    // This folder belongs to this test alone, so the complete listing can be compared and a
    // leftover under any name is noticed.
    QCOMPARE(everyFileIn(folder.path()), QStringList{QStringLiteral("Kestrova.ini")});
}

void TestIniFile::unchangedValueLeavesFileAlone_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("replaced");

    // Desktop has a blank behind its = and Last has quotes around its value; the rows below rely
    // on these spellings.
    const QByteArray file = "[Options]\r\nContextMenu=No\r\nDesktop= No\r\nLast=\" 1\"\r\n";
    QTest::newRow("same value") << file << "Options"
                                << "ContextMenu"
                                << "No" << false;
    // The names are matched without regard to letter case and the line keeps its own spelling, so
    // no byte would change.
    QTest::newRow("same value, names in other letter case") << file << "options"
                                                            << "contextmenu"
                                                            << "No" << false;
    QTest::newRow("same value in quotes") << file << "Options"
                                          << "Last"
                                          << " 1" << false;
    QTest::newRow("other value") << file << "Options"
                                 << "ContextMenu"
                                 << "Yes" << true;
    // Both forms read as "No", but the line would be written as "Desktop=No" without the blank.
    // The bytes decide, not the value read, so the file is replaced.
    QTest::newRow("value that reads the same but is written otherwise") << file << "Options"
                                                                        << "Desktop"
                                                                        << "No" << true;
    QTest::newRow("new key") << file << "Options"
                             << "LogOption"
                             << "&All" << true;
}

// A write that would store every byte as it is leaves the file itself alone (the same file,
// not touched since), as an unchanged setting needs no replacement; any other is written.
void TestIniFile::unchangedValueLeavesFileAlone() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, replaced);
    QVERIFY(writeFile(path, before));
    QFile old(path);
    // A day back, so that a new time stamp stands out even where the file system stores times
    // coarsely.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    // Setting the time needs an open file. ReadWrite keeps the content, whereas WriteOnly alone
    // would empty the file.
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(past, QFileDevice::FileModificationTime));
    old.close();
    struct stat original {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &original), 0);

    QVERIFY(IniFile::write(path, section, key, value));
    QCOMPARE(IniFile::read(path, section, key), value);
    struct stat now {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &now), 0);
    // A new file moved over the old one has another inode number, so an equal number means that
    // the same file is still in place. The time check below adds that it was not rewritten in
    // place either.
    QCOMPARE(now.st_ino != original.st_ino, replaced);
    QCOMPARE(QFileInfo(path).lastModified().toUTC() != past, replaced);
    if (!replaced)
        QCOMPARE(readFile(path), before);
    QCOMPARE(everyFileIn(dir.path()).filter(QStringLiteral(".kestrova-tmp")), QStringList());
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
