// SPDX-License-Identifier: MIT
#include "platform/apppaths.h"
#include "settings/desktopintegration.h"
#include "settings/settingsstore.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace DesktopIntegration;

namespace {

// The folder that the tests' programs, logs and linked files are put under. It comes from the
// environment, so the test has to be run with the variable set.
QString testRoot() {
    return qEnvironmentVariable("KESTROVA_TEST_ROOT");
}

// The Exec rules read independently of the code under test: string unescaping, then
// arguments split at blanks outside double quotes, backslash escapes inside quotes, "%%" a
// literal percent sign and any other "%x" a field code (kept as "%x" on its own).
QStringList parseExec(const QString& value) {
    // The two layers come off in the order opposite to writing: the string escapes of the file
    // first, then the quoting of the command line. A single backslash in a path therefore stands
    // as four in the file, two after this step and one at the end.
    const QString unescaped = unescapeDesktopString(value);
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Tells an argument that has begun from none at all, which the text alone cannot: a pair of
    // quotes with nothing between them is an empty argument, while two blanks in a row make none.
    bool started = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        // A backslash escapes only inside quotes and only with a character after it; otherwise it
        // falls through to the last branch and stands for itself.
        if (inQuotes && c == u'\\' && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == u'"') {
            // A quote switches the state and adds no character, so quoted and bare text that touch
            // form one argument: "a b"c reads as a bc.
            inQuotes = !inQuotes;
            started = true;
        } else if (c == u'%' && i + 1 < unescaped.size()) {
            // Percent signs count inside quotes as well, since this branch does not look at
            // inQuotes. "100%%" gives "100%"; a lone percent sign at the very end is kept as it is
            // by the last branch.
            const QChar code = unescaped[++i];
            current += code == u'%' ? QStringLiteral("%") : QStringLiteral("%") + code;
            started = true;
        } else if (c == u' ' && !inQuotes) {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    // No blank follows the last argument, so it is added here.
    if (started)
        arguments << current;
    return arguments;
}

// The raw Exec values of a desktop file, in file order.
QStringList execValues(const QString& path) {
    // Reads the raw lines and not a group's key, so the Exec lines of every group are found, those
    // of actions included. The prefix must start the line, so "TryExec=" does not match; 5 is the
    // length of "Exec=".
    QStringList values;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.startsWith("Exec="))
            values << QString::fromUtf8(line.mid(5));
    }
    return values;
}

// desktop-file-validate's verdict on a file: empty when it passes, its complaints otherwise.
QString validate(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("desktop-file-validate"), {path});
    // A tool that cannot be started ends up here as well. The text returned is not empty, so a
    // caller comparing with QString() fails and shows it.
    if (!process.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // The word "error" counts even with exit code 0. A failure without output still gives a text,
    // because an empty result means that the file passed.
    if (process.exitCode() != 0 || output.contains(QLatin1String("error")))
        return output.isEmpty() ? QStringLiteral("exit code %1").arg(process.exitCode()) : output;
    // Warnings and hints alone do not count as complaints.
    return {};
}

// Looks along the PATH of this process. Tests that need an outside tool are skipped where it is
// missing, rather than failed.
bool haveTool(const char* name) {
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

} // namespace

// The tests work on one shared set of user folders, so each relies on init(), which Qt Test runs
// before every test function and every data row, to take away what the one before it registered,
// linked or stored. Other files, such as programs and logs below testRoot(), stay, and a test that
// depends on their absence removes them itself.
class TestDesktopIntegration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void registrationRoundTrip();
    void mimeAppsListKeepsOtherLines_data();
    void mimeAppsListKeepsOtherLines();
    void mimeAppsListLinkStaysALink();
    void writtenFilesPassValidation();
    void mimeDatabaseKnowsTheType();
    void desktopOpensImagesWithTheProgram();
    void hostilePathsStayOneArgument_data();
    void hostilePathsStayOneArgument();
    void hostilePathLaunchesOnlyTheProgram();
    void shortcutOnDesktop();
    void shortcutFollowsUserDirs();
    void desktopFolderAsTheToolReportsIt_data();
    void desktopFolderAsTheToolReportsIt();
    void startupHonoursTheDesktopFolder_data();
    void startupHonoursTheDesktopFolder();
    void startupShortcutRule_data();
    void startupShortcutRule();
    void launcherAsWrittenIsLeftAlone_data();
    void launcherAsWrittenIsLeftAlone();
    void iconStaysWhileSomethingUsesIt();
    void installedFilesAgreeWithTheWrittenOnes();
    void startupCheckLeavesTheInstalledEntryAlone();

private:
    // Paths of two copies of the program, set by init(). The tests create no file at either; only
    // the text of the path matters. The blank in the first makes plain registrations need quotes
    // too.
    QString exeA;
    QString exeB;
};

// The order matters. The launcher is removed while user-dirs.dirs of the previous test still names
// its folder; with that file gone first, the search would be in ~/Desktop and a launcher in
// ~/Schreibtisch would stay. The list is removed after UnregisterFileType(), which edits it, and
// where it is a link only the link goes. Without the ini file both ContextMenu and Desktop read as
// absent.
void TestDesktopIntegration::init() {
    UnregisterFileType();
    removeDesktopShortcut();
    QFile::remove(mimeAppsPath());
    QFile::remove(configHome() + QStringLiteral("/user-dirs.dirs"));
    QFile::remove(AppPaths::iniFilePath());
    exeA = testRoot() + QStringLiteral("/first copy/Kestrova");
    exeB = testRoot() + QStringLiteral("/moved/Kestrova");
}

// Register, start the same copy (nothing changes), start a moved copy (registered again for
// it), unregister twice, start again (ContextMenu becomes "No").
void TestDesktopIntegration::registrationRoundTrip() {
    // Makes sure that the data folder lies below the test root before this test registers anything
    // in it.
    QVERIFY(dataHome().startsWith(testRoot()));
    RegisterFileType(exeA);
    QVERIFY(QFileInfo::exists(mimePackagePath()));
    QVERIFY(QFileInfo::exists(iconPath()));
    // registeredCommand() gives the quoted program alone; the entry's Exec has the field code for
    // the file after it.
    QCOMPARE(registeredCommand(), QLatin1Char('"') + exeA + QLatin1Char('"'));
    QCOMPARE(keyFileValue(readFile(entryPath()), "Desktop Entry", "Exec"),
             QLatin1Char('"') + exeA + QStringLiteral("\" %f"));
    QCOMPARE(keyFileValue(readFile(mimeAppsPath()), "Default Applications", MimeType),
             QStringLiteral("kestrova.desktop;"));
    QVERIFY(!registrationPointsElsewhere(exeA));

    // The content alone would not show a rewrite with the same text, so the time of the last
    // change is compared too.
    const QByteArray entryBefore = readFile(entryPath());
    const QDateTime modifiedBefore = QFileInfo(entryPath()).lastModified();
    RefreshFileTypeRegistration(exeA);
    QCOMPARE(readFile(entryPath()), entryBefore);
    QCOMPARE(QFileInfo(entryPath()).lastModified(), modifiedBefore);
    // A start that finds its own registration in place stores nothing: the key is still absent,
    // not "Yes".
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::ContextMenuKey), QString());

    // The registration names exeA, so for exeB it points elsewhere. That is what makes the refresh
    // register again, and this time "Yes" is stored.
    QVERIFY(registrationPointsElsewhere(exeB));
    RefreshFileTypeRegistration(exeB);
    QCOMPARE(registeredCommand(), QLatin1Char('"') + exeB + QLatin1Char('"'));
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::ContextMenuKey), QStringLiteral("Yes"));

    // The second call finds nothing left to remove and has to pass quietly.
    UnregisterFileType();
    UnregisterFileType();
    QVERIFY(!QFileInfo::exists(entryPath()));
    QVERIFY(!QFileInfo::exists(mimePackagePath()));
    QVERIFY(!QFileInfo::exists(iconPath()));
    QCOMPARE(keyFileValue(readFile(mimeAppsPath()), "Default Applications", MimeType), QString());
    QCOMPARE(registeredCommand(), QString());
    // With no registration at all there is nothing that could point elsewhere, so the answer is
    // false and not true.
    QVERIFY(!registrationPointsElsewhere(exeA));

    // A start never registers by itself: with no entry present it only stores "No" and leaves the
    // files absent.
    RefreshFileTypeRegistration(exeA);
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::ContextMenuKey), QStringLiteral("No"));
    QVERIFY(!QFileInfo::exists(entryPath()));
}

// Each row holds the whole mimeapps.list before, after registering and after unregistering,
// compared byte for byte. Unregistering takes out the program's line in the defaults group and
// nothing else, so the result need not equal the first text.
void TestDesktopIntegration::mimeAppsListKeepsOtherLines_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("registered");
    QTest::addColumn<QByteArray>("unregistered");

    // Has what a careless rewrite would lose: a comment, blanks around an equals sign, empty
    // lines, and a group after the defaults.
    const QByteArray other = "[Added Associations]\n"
                             "text/plain=gedit.desktop;\n"
                             "\n"
                             "[Default Applications]\n"
                             "# browsers\n"
                             "text/html=firefox.desktop;\n"
                             "image/png = eog.desktop;\n"
                             "\n"
                             "[Removed Associations]\n"
                             "application/pdf=gimp.desktop;\n";
    // An empty first text means that the file is not written at all. The group header made for the
    // registration stays behind when the line goes.
    QTest::newRow("no file") << QByteArray()
                             << QByteArray("[Default Applications]\n"
                                           "application/x-kestrova-image=kestrova.desktop;\n")
                             << QByteArray("[Default Applications]\n");
    // The new line goes after the last line of its group and before the empty line that parts it
    // from the next group. Taking it out again gives back the first text exactly.
    QTest::newRow("other handlers") << other
                                    << QByteArray("[Added Associations]\n"
                                                  "text/plain=gedit.desktop;\n"
                                                  "\n"
                                                  "[Default Applications]\n"
                                                  "# browsers\n"
                                                  "text/html=firefox.desktop;\n"
                                                  "image/png = eog.desktop;\n"
                                                  "application/x-kestrova-image=kestrova.desktop;\n"
                                                  "\n"
                                                  "[Removed Associations]\n"
                                                  "application/pdf=gimp.desktop;\n")
                                    << other;
    // The other handler's line is replaced where it stands, not added to, and it does not come
    // back on unregistering.
    QTest::newRow("type taken by another handler")
        << QByteArray("[Default Applications]\n"
                      "application/x-kestrova-image=hexedit.desktop;\n"
                      "text/html=firefox.desktop;\n")
        << QByteArray("[Default Applications]\n"
                      "application/x-kestrova-image=kestrova.desktop;\n"
                      "text/html=firefox.desktop;\n")
        << QByteArray("[Default Applications]\n"
                      "text/html=firefox.desktop;\n");
    // The missing line end has to be added first, or the new text would run on from the last line.
    // An empty line then parts the new group from the old one.
    QTest::newRow("no defaults group, no final line end")
        << QByteArray("[Added Associations]\ntext/plain=gedit.desktop;")
        << QByteArray("[Added Associations]\n"
                      "text/plain=gedit.desktop;\n"
                      "\n"
                      "[Default Applications]\n"
                      "application/x-kestrova-image=kestrova.desktop;\n")
        << QByteArray("[Added Associations]\n"
                      "text/plain=gedit.desktop;\n"
                      "\n"
                      "[Default Applications]\n");
    // The same key under Added Associations is neither taken for the default when registering nor
    // removed when unregistering.
    QTest::newRow("our type in another group only")
        << QByteArray("[Added Associations]\napplication/x-kestrova-image=kestrova.desktop;\n")
        << QByteArray("[Added Associations]\n"
                      "application/x-kestrova-image=kestrova.desktop;\n"
                      "\n"
                      "[Default Applications]\n"
                      "application/x-kestrova-image=kestrova.desktop;\n")
        << QByteArray("[Added Associations]\n"
                      "application/x-kestrova-image=kestrova.desktop;\n"
                      "\n"
                      "[Default Applications]\n");
}

void TestDesktopIntegration::mimeAppsListKeepsOtherLines() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, registered);
    QFETCH(QByteArray, unregistered);
    if (!before.isEmpty())
        QVERIFY(writeFile(mimeAppsPath(), before));
    RegisterFileType(exeA);
    QCOMPARE(readFile(mimeAppsPath()), registered);
    // Registering the moved copy must leave the list as it is: it names kestrova.desktop and not
    // the program's path, so a second line would be a duplicate.
    RegisterFileType(exeB);
    QCOMPARE(readFile(mimeAppsPath()), registered);
    UnregisterFileType();
    QCOMPARE(readFile(mimeAppsPath()), unregistered);
}

// A list kept elsewhere and linked into place (as dot-file managers do) is edited where it is.
void TestDesktopIntegration::mimeAppsListLinkStaysALink() {
    const QString kept = testRoot() + QStringLiteral("/dotfiles/mimeapps.list");
    QVERIFY(writeFile(kept, "[Default Applications]\ntext/html=firefox.desktop;\n"));
    // QFile::link() makes no folders and does not replace an existing file, so the folder is made
    // here, while init() has removed any earlier list.
    QDir().mkpath(configHome());
    QVERIFY(QFile::link(kept, mimeAppsPath()));
    RegisterFileType(exeA);
    // Writing a new file over the link's own path would turn the link into a plain file and leave
    // the kept list unchanged. Both are checked, the link here and the text of its target next.
    QVERIFY(QFileInfo(mimeAppsPath()).isSymLink());
    QCOMPARE(readFile(kept), "[Default Applications]\n"
                             "text/html=firefox.desktop;\n"
                             "application/x-kestrova-image=kestrova.desktop;\n");
    UnregisterFileType();
    QVERIFY(QFileInfo(mimeAppsPath()).isSymLink());
    QCOMPARE(readFile(kept), "[Default Applications]\ntext/html=firefox.desktop;\n");
}

void TestDesktopIntegration::writtenFilesPassValidation() {
    if (!haveTool("desktop-file-validate"))
        QSKIP("desktop-file-validate is not installed");
    RegisterFileType(exeA);
    CreateDesktopShortcut(exeA);
    QCOMPARE(validate(entryPath()), QString());
    QCOMPARE(validate(shortcutPath()), QString());
}

void TestDesktopIntegration::mimeDatabaseKnowsTheType() {
    if (!haveTool("update-mime-database"))
        QSKIP("update-mime-database is not installed");
    // update-mime-database generates this file from the installed packages. The test does not run
    // that tool itself, so the line can only appear and go if registering and unregistering do.
    const QString globs = dataHome() + QStringLiteral("/mime/globs2");
    RegisterFileType(exeA);
    // A line of globs2 has the form weight:type:pattern. The search starts at the colon before the
    // type, which leaves the weight open.
    QVERIFY(readFile(globs).contains(":application/x-kestrova-image:*.bin"));
    UnregisterFileType();
    // Searched without the pattern, so that no line for the type may be left, whatever its
    // pattern.
    QVERIFY(!readFile(globs).contains("application/x-kestrova-image"));
}

// What the desktop's own file manager library makes of the registration: "*.bin" files are of
// the program's type and the program is that type's default application.
void TestDesktopIntegration::desktopOpensImagesWithTheProgram() {
    if (!haveTool("gio") || !haveTool("update-mime-database"))
        QSKIP("gio or update-mime-database is not installed");
    const QString exe = testRoot() + QStringLiteral("/my programs/Kestrova");
    // GIO passes over an entry whose program is missing or not executable, so this test needs a
    // real file where others do with a mere path.
    QVERIFY(writeFile(exe, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner));
    const QString image = testRoot() + QStringLiteral("/firmware.bin");
    // The file has to exist, since gio info asks about the file itself and not only about its
    // name.
    QVERIFY(writeFile(image, QByteArray(256, '\xff')));
    RegisterFileType(exe);

    QProcess query;
    query.start(QStringLiteral("gio"), {QStringLiteral("mime"), QLatin1String(MimeType)});
    QVERIFY(query.waitForFinished(30000));
    // The colon before the name and the line end after it pick out the line that tells the
    // default. The name in the list of registered applications below it has no colon in front.
    QVERIFY2(query.readAllStandardOutput().contains(": kestrova.desktop\n"), "not the default");
    query.start(QStringLiteral("gio"), {QStringLiteral("info"), QStringLiteral("-a"),
                                        QStringLiteral("standard::content-type"), image});
    QVERIFY(query.waitForFinished(30000));
    QVERIFY(query.readAllStandardOutput().contains("content-type: application/x-kestrova-image"));
}

// Each path holds characters with a meaning in one of the layers it passes through: the lines of
// the file, its string escapes, the quoting of Exec, the field codes, or a shell.
void TestDesktopIntegration::hostilePathsStayOneArgument_data() {
    QTest::addColumn<QString>("exePath");
    const QString root = testRoot();
    QTest::newRow("blanks") << root + QStringLiteral("/my programs/Kest rova");
    // Unescaped, the quote in the path would close the argument early and leave %f standing free
    // as a field code.
    QTest::newRow("double quote") << root + QStringLiteral("/a\" %f \"b/Kestrova");
    QTest::newRow("single quote") << root + QStringLiteral("/it's/Kestrova");
    // The path itself reads /back\slash\\n/Kestrova. With one escaping step missing, the
    // backslashes before the n would shrink or become a line end.
    QTest::newRow("backslash") << root + QStringLiteral("/back\\slash\\\\n/Kestrova");
    // A dollar sign and a backtick need a backslash even inside the double quotes of an Exec
    // value.
    QTest::newRow("dollar") << root + QStringLiteral("/$(touch pwned)/${HOME}/Kestrova");
    QTest::newRow("backtick") << root + QStringLiteral("/`touch pwned`/Kestrova");
    // Written without doubling, "%%" would read back as one percent sign, and the last one would
    // take the closing quote with it as a field code, so that parseExec() would no longer split
    // off the %f.
    QTest::newRow("field codes") << root + QStringLiteral("/%f %u %%/Kestrova%");
    QTest::newRow("shell operators") << root + QStringLiteral("/a;b|c&d>e<f*?#()~/Kestrova");
    // A raw line end would cut the Exec line in two, and execValues() would return only its first
    // part. Both characters have to be written as string escapes.
    QTest::newRow("tab and newline") << root + QStringLiteral("/tab\there/new\nline/Kestrova");
    QTest::newRow("unicode") << root + QStringLiteral("/Programme/K\u00e9strova \u2013 2");
}

// Each hostile path reads back as exactly one argument (the program) followed by the file's
// field code, in the entry and in the launcher, and the files still validate.
void TestDesktopIntegration::hostilePathsStayOneArgument() {
    QFETCH(QString, exePath);
    RegisterFileType(exePath);
    CreateDesktopShortcut(exePath);
    const QStringList entry = execValues(entryPath());
    QCOMPARE(entry.size(), 2); // the entry and its action
    for (const QString& exec : entry)
        QCOMPARE(parseExec(exec), (QStringList{exePath, QStringLiteral("%f")}));
    // The launcher starts the program without a file, so its one argument is the path and no field
    // code follows.
    const QStringList launcher = execValues(shortcutPath());
    QCOMPARE(launcher.size(), 1);
    QCOMPARE(parseExec(launcher.first()), QStringList{exePath});
    // Also checks the program's own reading of what it wrote: a path changed on the way there and
    // back would make each start register again.
    QVERIFY(!registrationPointsElsewhere(exePath));
    // Only this last part needs the tool, so without it the row still runs and is not skipped.
    if (haveTool("desktop-file-validate")) {
        QCOMPARE(validate(entryPath()), QString());
        QCOMPARE(validate(shortcutPath()), QString());
    }
}

// The desktop's own launcher runs the registered entry: the program at a path full of shell
// syntax gets the file as its one argument, and nothing in the path is run as a command.
void TestDesktopIntegration::hostilePathLaunchesOnlyTheProgram() {
    if (!haveTool("gio"))
        QSKIP("gio is not installed");
    // The slashes inside the two commands are separators to the file system, so this is three
    // nested folders. To a shell that met the path unquoted it would be two commands to run.
    const QString folder =
        testRoot() + QStringLiteral("/a b$(touch ../pwned)`touch ../pwned2`\"q\\z");
    const QString exe = folder + QStringLiteral("/Kestrova");
    const QString out = testRoot() + QStringLiteral("/arguments");
    // The script writes each argument in brackets on its own line, which shows where one ends. It
    // writes to a file beside itself and renames that at the end, so that the file waited for
    // below appears only when it is complete.
    QVERIFY(writeFile(exe, "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.tmp\"\n"
                           "mv \"$0.tmp\" \"" +
                               out.toUtf8() + "\"\n"));
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner));
    RegisterFileType(exe);
    // The file's name has a blank and a "$1" of its own, to be passed on unchanged. The file is
    // not created, as only its path is looked at.
    const QString image = testRoot() + QStringLiteral("/my image $1.bin");
    QProcess launch;
    launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath(), image});
    QVERIFY(launch.waitForFinished(30000));
    QCOMPARE(launch.exitCode(), 0);
    // gio may return before the program it started has written anything, so the result is waited
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 30000);
    // The comparison is of the whole text: a path split at its blank would give several bracketed
    // lines, and a further argument one more.
    QCOMPARE(readFile(out), "[" + image.toUtf8() + "]\n");
    QVERIFY(!QFileInfo::exists(testRoot() + QStringLiteral("/pwned")));
    QVERIFY(!QFileInfo::exists(testRoot() + QStringLiteral("/pwned2")));
}

void TestDesktopIntegration::shortcutOnDesktop() {
    // With no user-dirs.dirs, which init() has removed, the launcher belongs in ~/Desktop.
    const QString expected = QDir::homePath() + QStringLiteral("/Desktop/Kestrova.desktop");
    QCOMPARE(shortcutPath(), expected);
    CreateDesktopShortcut(exeA);
    QVERIFY(QFileInfo::exists(expected));
    // Desktops start a launcher from the desktop folder only when it is executable, unlike a menu
    // entry.
    QVERIFY(QFileInfo(expected).isExecutable());
    const QByteArray text = readFile(expected);
    QCOMPARE(keyFileValue(text, "Desktop Entry", "Name"), QStringLiteral("Kestrova"));
    QCOMPARE(keyFileValue(text, "Desktop Entry", "Exec"), QLatin1Char('"') + exeA + u'"');
    QCOMPARE(keyFileValue(text, "Desktop Entry", "Icon"), QStringLiteral("kestrova"));
    removeDesktopShortcut();
    QVERIFY(!QFileInfo::exists(expected));
    // Removing a launcher that is not there passes quietly.
    removeDesktopShortcut();
    QVERIFY(!QFileInfo::exists(expected));
}

void TestDesktopIntegration::shortcutFollowsUserDirs() {
    if (!haveTool("xdg-user-dir"))
        QSKIP("xdg-user-dir is not installed");
    // init() has already looked for the launcher in this process without this file, so the folder
    // has to be read anew on each call and not kept from the first.
    QVERIFY(writeFile(configHome() + QStringLiteral("/user-dirs.dirs"),
                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    CreateDesktopShortcut(exeA);
    QVERIFY(QFileInfo::exists(QDir::homePath() + QStringLiteral("/Schreibtisch/Kestrova.desktop")));
    removeDesktopShortcut();
    QVERIFY(
        !QFileInfo::exists(QDir::homePath() + QStringLiteral("/Schreibtisch/Kestrova.desktop")));
}

namespace {

// What xdg-user-dir itself reports, with the program's rule for what it makes of the answer.
QString toolDesktopFolder() {
    QProcess tool;
    tool.start(QStringLiteral("xdg-user-dir"), {QStringLiteral("DESKTOP")});
    // Returns a text that is no path, so that a comparison with desktopFolder() fails and shows
    // the reason.
    if (!tool.waitForFinished(30000))
        return QStringLiteral("xdg-user-dir did not finish");
    QString folder = QString::fromLocal8Bit(tool.readAllStandardOutput());
    // Only line feeds are cut. A carriage return that the tool passes on from the settings stays
    // part of the folder's name, and the program has to agree.
    while (folder.endsWith(u'\n'))
        folder.chop(1);
    // An empty or relative answer, such as "Desktop2", falls back to ~/Desktop. cleanPath() drops
    // a final slash, so "$HOME/" and "$HOME" give the same folder.
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder)
                                        : QDir::homePath() + QStringLiteral("/Desktop");
}

// Sets an environment variable for one test (an empty QByteArray unsets it) and puts the old
// value back afterwards.
class ScopedEnv {
public:
    // The old state is read in the initialisers, before the body changes the variable. The change
    // holds for the whole process and for the tools it starts meanwhile, so the object needs a
    // name: an unnamed one would put the old value back at once.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name)
        , wasSet_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        // Null decides here, not emptiness: QByteArray() unsets the variable, while QByteArray("")
        // sets it to an empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Runs on an early return too, so a failed check, which leaves the test function, does not
    // pass the changed value on to the next test.
    ~ScopedEnv() {
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Tells a variable that was set but empty from one that was not set, which the old value's
    // text would not.
    bool wasSet_;
    QByteArray old_;
};

} // namespace

// The folder is read without the tool where the settings have their documented form; every
// form gives the folder the tool reports, the ones only a shell reads exactly included.
void TestDesktopIntegration::desktopFolderAsTheToolReportsIt_data() {
    // The rows give no expected folder: the tool's own answer is the measure. A row therefore
    // shows only that the program and the tool agree on a form.
    QTest::addColumn<QByteArray>("userDirs");    // null: no user-dirs.dirs
    QTest::addColumn<QByteArray>("environment"); // XDG_DESKTOP_DIR; null: unset
    const QByteArray absolute = testRoot().toUtf8() + "/Bureau";
    QTest::newRow("no settings") << QByteArray() << QByteArray();
    QTest::newRow("home form") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n")
                               << QByteArray();
    QTest::newRow("absolute") << "XDG_DESKTOP_DIR=\"" + absolute + "\"\n" << QByteArray();
    // The second comment line holds text that looks like a setting, and other folders stand around
    // the one wanted. Neither may be taken for it.
    QTest::newRow("as written by the desktop")
        << QByteArray("# This file is written by xdg-user-dirs-update\n"
                      "# Format is XDG_xxx_DIR=\"$HOME/yyy\"\n\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                      "XDG_MUSIC_DIR=\"$HOME\"\n")
        << QByteArray();
    // To a shell the later assignment replaces the earlier one, so the answer is ~/two.
    QTest::newRow("set twice") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/one\"\n"
                                             "XDG_DESKTOP_DIR=\"$HOME/two\"\n")
                               << QByteArray();
    QTest::newRow("other folders only")
        << QByteArray("XDG_MUSIC_DIR=\"$HOME/Music\"\n") << QByteArray();
    QTest::newRow("empty value") << QByteArray("XDG_DESKTOP_DIR=\"\"\n") << QByteArray();
    QTest::newRow("relative value") << QByteArray("XDG_DESKTOP_DIR=\"Desktop2\"\n") << QByteArray();
    // A shell reads the longest name it can, here HOMEx. With no such variable the value becomes
    // "/Desk" and not a folder below the home folder.
    QTest::newRow("$HOME glued to a name")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOMEx/Desk\"\n") << QByteArray();
    // There are two blanks in a row, so that a reading which joins or splits at blanks differs
    // from one which does not.
    QTest::newRow("blank in the path")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/My  Desktop\"\n") << QByteArray();
    // Means the same as "$HOME/Pulpit" to a shell, though it does not have the form the settings
    // file documents.
    QTest::newRow("braces") << QByteArray("XDG_DESKTOP_DIR=\"${HOME}/Pulpit\"\n") << QByteArray();
    QTest::newRow("another variable")
        << QByteArray("XDG_DESKTOP_DIR=\"$XDG_CONFIG_HOME/Desk\"\n") << QByteArray();
    // The line before changes HOME for the rest of the file, so the folder is /nowhere/D; reading
    // only the wanted line would give ~/D.
    QTest::newRow("shell line") << QByteArray("HOME=/nowhere\nXDG_DESKTOP_DIR=\"$HOME/D\"\n")
                                << QByteArray();
    QTest::newRow("line ends CR LF")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Win\"\r\n") << QByteArray();
    // Forms a shell reads otherwise than a plain reading of the file's lines.
    QTest::newRow("blank before the line")
        << QByteArray("  XDG_DESKTOP_DIR=\"$HOME/Indented\"\n") << QByteArray();
    QTest::newRow("blank after the line")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Trailing\" \n") << QByteArray();
    QTest::newRow("no quotes") << QByteArray("XDG_DESKTOP_DIR=$HOME/Bare\n") << QByteArray();
    // The value holds text shaped like the end of a setting's name with its equals sign, so the
    // name has to be matched from the start of the line and not looked for anywhere in it.
    QTest::newRow("a name's ending in the value")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/X_DIR=Y\"\n") << QByteArray();
    QTest::newRow("home itself") << QByteArray("XDG_DESKTOP_DIR=\"$HOME\"\n") << QByteArray();
    QTest::newRow("home with a final slash")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << QByteArray();
    QTest::newRow("environment") << QByteArray() << absolute;
    // The tool reads the file after it has inherited the environment, so the file's value replaces
    // "/elsewhere".
    QTest::newRow("environment, file sets it")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n") << QByteArray("/elsewhere");
    // The file sets another folder only, so the value from the environment remains.
    QTest::newRow("environment, file without it")
        << QByteArray("XDG_MUSIC_DIR=\"$HOME/Music\"\n") << absolute;
}

void TestDesktopIntegration::desktopFolderAsTheToolReportsIt() {
    if (!haveTool("xdg-user-dir"))
        QSKIP("xdg-user-dir is not installed");
    QFETCH(QByteArray, userDirs);
    QFETCH(QByteArray, environment);
    if (!userDirs.isNull())
        QVERIFY(writeFile(configHome() + QStringLiteral("/user-dirs.dirs"), userDirs));
    // Held until the function ends, so that the program and the tool are asked under the same
    // environment.
    const ScopedEnv desktop("XDG_DESKTOP_DIR", environment);
    QCOMPARE(desktopFolder(), toolDesktopFolder());
}

// At start-up the launcher is removed from, or put in, the folder the user's settings name,
// and the desktop tool runs at most once, not at all when the settings need no shell.
void TestDesktopIntegration::startupHonoursTheDesktopFolder_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("folder"); // below HOME
    QTest::addColumn<int>("toolRuns");
    // Both texts name the same folder, but only the first can be read without a shell. The number
    // of tool runs, 0 or 1, is the difference the rows look for.
    const QByteArray plain = "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    const QByteArray shell = "XDG_DESKTOP_DIR=\"${HOME}/Schreibtisch\"\n";
    QTest::newRow("stale, documented form")
        << QStringLiteral("No") << plain << QStringLiteral("Schreibtisch") << 0;
    QTest::newRow("stale, shell form")
        << QStringLiteral("No") << shell << QStringLiteral("Schreibtisch") << 1;
    // An empty value here means that the key is not stored, which start-up treats like "No".
    // Without a settings file the folder is known, and no tool is needed.
    QTest::newRow("stale, no settings")
        << QStringLiteral("") << QByteArray() << QStringLiteral("Desktop") << 0;
    QTest::newRow("wanted, documented form")
        << QStringLiteral("Yes") << plain << QStringLiteral("Schreibtisch") << 0;
    QTest::newRow("wanted, shell form")
        << QStringLiteral("Yes") << shell << QStringLiteral("Schreibtisch") << 1;
}

void TestDesktopIntegration::startupHonoursTheDesktopFolder() {
    // Looked up before the wrapper's folder goes to the front of PATH. Found afterwards it would
    // be the wrapper itself, which would then start itself over and over.
    const QString realTool = QStandardPaths::findExecutable(QStringLiteral("xdg-user-dir"));
    if (realTool.isEmpty())
        QSKIP("xdg-user-dir is not installed");
    QFETCH(QString, desktop);
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, folder);
    QFETCH(int, toolRuns);
    // The tool, wrapped so that every run leaves a line in a log.
    const QString wrapperFolder = testRoot() + QStringLiteral("/wrapped tool");
    const QString log = testRoot() + QStringLiteral("/tool runs");
    QFile::remove(log);
    QVERIFY(QDir().mkpath(wrapperFolder));
    const QString wrapper = wrapperFolder + QStringLiteral("/xdg-user-dir");
    // The paths stand in single quotes because the folder and the log have a blank in their names.
    // exec hands over to the real tool, so its output and exit code reach the program unchanged.
    QVERIFY(writeFile(wrapper, "#!/bin/sh\necho run >> '" + log.toUtf8() + "'\nexec '" +
                                   realTool.toUtf8() + "' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(wrapper, QFile::permissions(wrapper) | QFile::ExeOwner));
    const ScopedEnv path("PATH", wrapperFolder.toLocal8Bit() + ':' + qgetenv("PATH"));

    if (!userDirs.isNull())
        QVERIFY(writeFile(configHome() + QStringLiteral("/user-dirs.dirs"), userDirs));
    // For the row whose folder is "Desktop" these two paths are the same, and the checks on the
    // file elsewhere are left out.
    const QString launcher = QDir::homePath() + u'/' + folder + QStringLiteral("/Kestrova.desktop");
    const QString elsewhere = QDir::homePath() + QStringLiteral("/Desktop/Kestrova.desktop");
    // The rows with "Yes" begin without a launcher, so it has to be created; the others begin with
    // one that has to go.
    if (desktop != QLatin1String("Yes"))
        QVERIFY(writeFile(launcher, "stale"));
    if (launcher != elsewhere)
        QVERIFY(writeFile(elsewhere, "not the desktop"));
    if (!desktop.isEmpty())
        WriteIni(Settings::OptionsSection, Settings::DesktopKey, desktop);
    // Runs up to here do not count; the log is to show those of the refresh alone.
    QFile::remove(log);
    RefreshDesktopShortcut(exeA);
    // Without a run there is no log, which readFileOrEmpty() turns into a count of 0.
    QCOMPARE(readFileOrEmpty(log).count("run"), toolRuns);
    if (desktop == QLatin1String("Yes"))
        QCOMPARE(readFile(launcher), shortcutText(exeA));
    else
        QVERIFY(!QFileInfo::exists(launcher));
    if (launcher != elsewhere) // a file in another folder is none of the program's business
        QCOMPARE(readFile(elsewhere), QByteArray("not the desktop"));
    // init() would not remove this one: with the settings of this row still in place it looks in
    // the other folder. Left here, the file would be in the way of later tests that use ~/Desktop.
    QFile::remove(elsewhere);
}

void TestDesktopIntegration::startupShortcutRule_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("shortcut");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("Yes") << QStringLiteral("Yes") << true << QStringLiteral("Yes");
    QTest::newRow("No") << QStringLiteral("No") << false << QStringLiteral("No");
    // The key is not written for this row, and start-up stores "No" for it.
    QTest::newRow("absent") << QString() << false << QStringLiteral("No");
    // The comparison respects case: "yes" counts as a refusal and is itself replaced by "No".
    QTest::newRow("yes in lower case") << QStringLiteral("yes") << false << QStringLiteral("No");
}

// A stale launcher goes unless Desktop is exactly "Yes"; "Yes" puts it back.
void TestDesktopIntegration::startupShortcutRule() {
    QFETCH(QString, desktop);
    QFETCH(bool, shortcut);
    QFETCH(QString, storedAfter);
    // The launcher is there in every row, also with "Yes", where its text has to be replaced and
    // not merely kept.
    QVERIFY(writeFile(shortcutPath(), "stale"));
    if (!desktop.isEmpty())
        WriteIni(Settings::OptionsSection, Settings::DesktopKey, desktop);
    RefreshDesktopShortcut(exeA);
    QCOMPARE(QFileInfo::exists(shortcutPath()), shortcut);
    if (shortcut)
        QCOMPARE(readFile(shortcutPath()), shortcutText(exeA));
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::DesktopKey), storedAfter);
}

void TestDesktopIntegration::launcherAsWrittenIsLeftAlone_data() {
    QTest::addColumn<QString>("before"); // "none", "as written", "not executable", "stale"
    QTest::addColumn<bool>("written");
    QTest::newRow("none yet") << "none" << true;
    QTest::newRow("as written") << "as written" << false;
    // The text is right and only the permission is missing, so comparing the text alone would not
    // be enough to leave the file alone.
    QTest::newRow("as written but not executable") << "not executable" << true;
    QTest::newRow("for another copy") << "stale" << true;
}

// Every start with Desktop = "Yes" puts the launcher there; one that is there already as it
// would be written is left alone (the same file, no tool started to mark it trusted again),
// any other is written, made executable and marked trusted once.
void TestDesktopIntegration::launcherAsWrittenIsLeftAlone() {
    QFETCH(QString, before);
    QFETCH(bool, written);
    // gio stands in for the desktop's tool, so that every run leaves a line in a log.
    const QString toolFolder = testRoot() + QStringLiteral("/logged gio");
    const QString log = testRoot() + QStringLiteral("/gio runs");
    QVERIFY(QDir().mkpath(toolFolder));
    const QString tool = toolFolder + QStringLiteral("/gio");
    // Each run adds its arguments as one line and does nothing else, so the number of line ends is
    // the number of runs.
    QVERIFY(writeFile(tool, "#!/bin/sh\necho \"$@\" >> '" + log.toUtf8() + "'\n"));
    QVERIFY(QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner));
    const ScopedEnv path("PATH", toolFolder.toLocal8Bit() + ':' + qgetenv("PATH"));

    const QString launcher = shortcutPath();
    // Brings about the starting state with the program's own function, so that "as written" is
    // exactly what it writes. exeB stands for another copy, whose launcher differs in its path.
    if (before == QLatin1String("stale"))
        CreateDesktopShortcut(exeB);
    else if (before != QLatin1String("none"))
        CreateDesktopShortcut(exeA);
    // Replaces the whole set of permissions, which takes the right to execute away and leaves the
    // text as it is.
    if (before == QLatin1String("not executable"))
        QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner));
    // Creating the launcher above also runs the tool, so those lines are dropped before the
    // refresh is looked at.
    QFile::remove(log);
    struct stat old {};
    // Remembers the file's inode number. For the row without a launcher stat() fails, and existed
    // is false.
    const bool existed = ::stat(QFile::encodeName(launcher).constData(), &old) == 0;

    WriteIni(Settings::OptionsSection, Settings::DesktopKey, Settings::Yes);
    RefreshDesktopShortcut(exeA);
    QCOMPARE(readFile(launcher), shortcutText(exeA));
    QVERIFY(QFileInfo(launcher).isExecutable());
    struct stat now {};
    QCOMPARE(::stat(QFile::encodeName(launcher).constData(), &now), 0);
    // A launcher counts as written when there was none before or when its inode number has
    // changed. Writing has to put a new file in the old one's place: the old file rewritten where
    // it is would keep its number and fail the "stale" row.
    QCOMPARE(!existed || now.st_ino != old.st_ino, written);
    const QByteArray runs = readFileOrEmpty(log);
    // One run in all when the launcher is written and none when it is left, so a check of the
    // present mark by way of the tool would fail too.
    QCOMPARE(runs.count('\n'), written ? 1 : 0);
    if (written)
        QVERIFY(runs.contains("metadata::trusted true"));
}

void TestDesktopIntegration::iconStaysWhileSomethingUsesIt() {
    RegisterFileType(exeA);
    CreateDesktopShortcut(exeA);
    // The launcher still shows the icon, so unregistering leaves it. It goes with the last of its
    // two users, below.
    UnregisterFileType();
    QVERIFY(QFileInfo::exists(iconPath()));
    QVERIFY(readFile(iconPath()).contains("<svg"));
    removeDesktopShortcut();
    QVERIFY(!QFileInfo::exists(iconPath()));
}

// The files an installed program ships in /usr/share describe the same type, icon and entry
// as the ones written for the user, so that either can stand in for the other.
void TestDesktopIntegration::installedFilesAgreeWithTheWrittenOnes() {
    const QString source = qEnvironmentVariable("KESTROVA_SOURCE_DIR");
    // With the variable empty the paths below would start at the root folder, so the test stops
    // here with a clear cause.
    QVERIFY(!source.isEmpty());
    QByteArray shipped = readFile(source + QStringLiteral("/data/kestrova.xml"));
    // The licence line stands only in the shipped file. Without it the two have to be equal byte
    // for byte.
    shipped.replace("<!-- SPDX-License-Identifier: MIT -->\n", "");
    QCOMPARE(shipped, mimePackage());

    RegisterFileType(exeA);
    QCOMPARE(readFile(iconPath()), readFile(source + QStringLiteral("/src/settings/kestrova.svg")));
    const QByteArray installed = readFile(source + QStringLiteral("/data/kestrova.desktop"));
    const QByteArray written = readFile(entryPath());
    // Exec is not among the keys, since it differs on purpose: the installed entry names the bare
    // command and leaves finding it to PATH, the written one gives the quoted path of a particular
    // copy.
    for (const char* key : {"Type", "Name", "GenericName", "Comment", "Icon", "Terminal",
                            "StartupNotify", "Categories", "Keywords", "MimeType", "Actions"}) {
        QCOMPARE(keyFileValue(installed, "Desktop Entry", key),
                 keyFileValue(written, "Desktop Entry", key));
    }
    QCOMPARE(keyFileValue(installed, "Desktop Entry", "Exec"), QStringLiteral("kestrova %f"));
    QCOMPARE(keyFileValue(installed, "Desktop Action Flash", "Name"),
             keyFileValue(written, "Desktop Action Flash", "Name"));
    // A user's entry takes the place of an installed one of the same file name, and the list of
    // defaults names the entry by it, so the name has to be exactly this.
    QVERIFY(QFileInfo(entryPath()).fileName() == QLatin1String(EntryName));
}

// An installed program's own menu entry (in the system data folders) is not a registration
// of the user's: start-up neither renews it for the user nor counts it as ticked.
void TestDesktopIntegration::startupCheckLeavesTheInstalledEntryAlone() {
    const QString system = testRoot() + QStringLiteral("/system");
    QVERIFY(writeFile(system + QStringLiteral("/applications/kestrova.desktop"),
                      readFile(qEnvironmentVariable("KESTROVA_SOURCE_DIR") +
                               QStringLiteral("/data/kestrova.desktop"))));
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    // The folders in this list are searched in order, so the made-up system folder comes before
    // the real ones.
    qputenv("XDG_DATA_DIRS", system.toUtf8() + ':' + dirs);
    RefreshFileTypeRegistration(exeA);
    // Put back before the first check, because a failed check leaves the function at once.
    qputenv("XDG_DATA_DIRS", dirs);
    QVERIFY(!QFileInfo::exists(entryPath()));
    QVERIFY(!QFileInfo::exists(mimePackagePath()));
    // "No" shows that the installed entry was not taken for a registration, though it has the same
    // name and type.
    QCOMPARE(ReadIni(Settings::OptionsSection, Settings::ContextMenuKey), QStringLiteral("No"));
}

// Needs no display: the test runs with a QCoreApplication.
QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "tst_desktopintegration.moc"
