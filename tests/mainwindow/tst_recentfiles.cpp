// SPDX-License-Identifier: MIT
#include "mainwindow/frmmain.h"
#include "mainwindow/recentfiles.h"
#include "platform/apppaths.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the list of recently opened files on two levels: the list function RecentFiles::added on
// its own, and a real frmMain with its menu entries and stored settings. The ini file is the state
// the window tests share with the window. They write a list to it, let the window load or change
// it, and then compare the menu or the keys read back. Because init deletes that file, no test
// depends on what another one stored.
void storeList(const QStringList& paths) {
    // value(i) gives an empty string past the end of the list, so all four keys are written on
    // each call. A list of two blanks keys 3 and 4, and an empty list clears everything.
    for (int i = 0; i < 4; ++i)
        WriteIni(Settings::LastOpenFileSection, Settings::recentFileKey(i + 1), paths.value(i));
}

// The result has four strings whatever is stored, so an expected list must spell out its unused
// places as empty strings.
QStringList storedList() {
    QStringList paths;
    for (int i = 1; i <= 4; ++i)
        paths << ReadIni(Settings::LastOpenFileSection, Settings::recentFileKey(i));
    return paths;
}

} // namespace

class TestRecentFiles : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole test object and is deleted with it, so files made by one test
    // stay there for the next.
    QTemporaryDir dir;

    QAction* entry(frmMain& window, int index) {
        // The index counts from 1, like the stored keys. The lookup goes by object name, so
        // renaming the action in the window breaks these tests at run time, not at compile time.
        return window.findChild<QAction*>(QStringLiteral("mnuFileMRF%1").arg(index));
    }
    QAction* line3(frmMain& window) {
        return window.findChild<QAction*>(QStringLiteral("mnuFileLine3"));
    }
    // The file is closed when the local QFile goes out of scope, so its content is written out
    // before the caller uses the path.
    QString makeFile(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return path;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row.
    void init() { QFile::remove(AppPaths::iniFilePath()); }

    // Supplies the rows for listAfterOperation, which runs once for each. The column names must
    // match the QFETCH names there.
    void listAfterOperation_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("expected");
        const QString p = QStringLiteral("/img/P.bin");
        // Stored: /img/a.bin, /img/b.bin, /img/c.bin, /img/d.bin
        QTest::newRow("new path goes on top")
            << p << true
            << QStringList{p, QStringLiteral("/img/a.bin"), QStringLiteral("/img/b.bin"),
                           QStringLiteral("/img/c.bin")};
        // Existence matters only for a path already in the list; a new one is added either way,
        // and d.bin drops off the end.
        QTest::newRow("new missing path still goes on top")
            << p << false
            << QStringList{p, QStringLiteral("/img/a.bin"), QStringLiteral("/img/b.bin"),
                           QStringLiteral("/img/c.bin")};
        // Matching ignores case, and a match already on top keeps its stored spelling.
        QTest::newRow("first, exists: unchanged")
            << "/IMG/A.BIN" << true
            << QStringList{QStringLiteral("/img/a.bin"), QStringLiteral("/img/b.bin"),
                           QStringLiteral("/img/c.bin"), QStringLiteral("/img/d.bin")};
        // The later entries move up and an empty string fills the end, so the list keeps its
        // length of four.
        QTest::newRow("first, missing: removed")
            << "/img/a.bin" << false
            << QStringList{QStringLiteral("/img/b.bin"), QStringLiteral("/img/c.bin"),
                           QStringLiteral("/img/d.bin"), QStringLiteral("")};
        QTest::newRow("second, exists: to the top in the new spelling")
            << "/IMG/B.bin" << true
            << QStringList{QStringLiteral("/IMG/B.bin"), QStringLiteral("/img/a.bin"),
                           QStringLiteral("/img/c.bin"), QStringLiteral("/img/d.bin")};
        QTest::newRow("second, missing")
            << "/img/b.bin" << false
            << QStringList{QStringLiteral("/img/a.bin"), QStringLiteral("/img/c.bin"),
                           QStringLiteral("/img/d.bin"), QStringLiteral("")};
        // Only the entries above the match move down: a and b shift by one, while d stays fourth.
        QTest::newRow("third, exists")
            << "/img/c.bin" << true
            << QStringList{QStringLiteral("/img/c.bin"), QStringLiteral("/img/a.bin"),
                           QStringLiteral("/img/b.bin"), QStringLiteral("/img/d.bin")};
        QTest::newRow("third, missing")
            << "/img/c.bin" << false
            << QStringList{QStringLiteral("/img/a.bin"), QStringLiteral("/img/b.bin"),
                           QStringLiteral("/img/d.bin"), QStringLiteral("")};
        QTest::newRow("fourth, exists")
            << "/img/d.bin" << true
            << QStringList{QStringLiteral("/img/d.bin"), QStringLiteral("/img/a.bin"),
                           QStringLiteral("/img/b.bin"), QStringLiteral("/img/c.bin")};
        QTest::newRow("fourth, missing")
            << "/img/d.bin" << false
            << QStringList{QStringLiteral("/img/a.bin"), QStringLiteral("/img/b.bin"),
                           QStringLiteral("/img/c.bin"), QStringLiteral("")};
    }
    void listAfterOperation() {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QStringList, expected);
        const QStringList old{QStringLiteral("/img/a.bin"), QStringLiteral("/img/b.bin"),
                              QStringLiteral("/img/c.bin"), QStringLiteral("/img/d.bin")};
        // The lambda stands in for the disk check, so the /img paths need not exist.
        QCOMPARE(RecentFiles::added(old, path, [exists](const QString&) { return exists; }),
                 expected);
    }

    void lastMatchCounts() {
        // The same file stored twice (hand-edited): the later entry is the one that moves.
        const QStringList old{QStringLiteral("/x/a.bin"), QStringLiteral("/x/b.bin"),
                              QStringLiteral("/X/A.bin"), QStringLiteral("/x/c.bin")};
        // The match at index 2 is taken out and the path put on top, giving a, a, b, c. Had the
        // match at index 0 counted, the list would have come back unchanged, with /X/A.bin still
        // third.
        QCOMPARE(RecentFiles::added(old, QStringLiteral("/x/a.bin"),
                                    [](const QString&) { return true; }),
                 (QStringList{QStringLiteral("/x/a.bin"), QStringLiteral("/x/a.bin"),
                              QStringLiteral("/x/b.bin"), QStringLiteral("/x/c.bin")}));
    }

    void menuShowsStoredEntriesInTheirPlaces() {
        storeList({QStringLiteral("/img/one.bin"), QStringLiteral(""),
                   QStringLiteral("/img/A&B.bin"), QStringLiteral("")});
        frmMain window;
        window.LoadRecentFiles();
        // An action's visibility does not depend on its window being on screen, so the window is
        // never shown here.
        QVERIFY(entry(window, 1)->isVisible());
        QCOMPARE(entry(window, 1)->text(), QStringLiteral("&1 /img/one.bin"));
        // An empty place is hidden but not closed up: the third entry keeps its number 3.
        QVERIFY(!entry(window, 2)->isVisible());
        QVERIFY(entry(window, 3)->isVisible());
        // An ampersand in a path is shown as itself, not as a shortcut marker.
        QCOMPARE(entry(window, 3)->text(), QStringLiteral("&3 /img/A&&B.bin"));
        QVERIFY(!entry(window, 4)->isVisible());
        QVERIFY(line3(window)->isVisible());

        // The same window loads again, so entries made visible by the first load must be hidden by
        // the second.
        storeList({});
        window.LoadRecentFiles();
        for (int i = 1; i <= 4; ++i)
            QVERIFY(!entry(window, i)->isVisible());
        QVERIFY(!line3(window)->isVisible());
    }

    void missingEntryIsRemovedAndReported() {
        const QString kept = makeFile(QStringLiteral("kept.bin"));
        // Never created, so the click finds it missing. The ampersand shows that the message box
        // text carries the path undoubled, unlike the menu text.
        const QString gone = dir.filePath(QStringLiteral("gone & lost.bin"));
        storeList({gone, kept});
        // Must exist before the click, because the box that the click raises is checked through
        // it.
        ScriptedDialogs dialogs;
        frmMain window;
        window.LoadRecentFiles();
        window.mnuFileMRF_Click(1);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        QCOMPARE(storedList(),
                 (QStringList{kept, QStringLiteral(""), QStringLiteral(""), QStringLiteral("")}));
        QCOMPARE(entry(window, 1)->text(), QStringLiteral("&1 ") + kept);
        QVERIFY(!entry(window, 2)->isVisible());
        QCOMPARE(dialogs.messages().size(), 1);
        const auto box = dialogs.messages().first();
        QCOMPARE(box.title, QStringLiteral("File Not Found"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text,
                 QStringLiteral("\"") + gone +
                     QStringLiteral("\" could not be found.\r\nCheck the spelling of the file, and "
                                    "verify that the file location is correct."));
        QVERIFY(!window.OpenFromRecent);
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("lblStatus"))->text() ==
                QStringLiteral("Ready"));

        // The last entry gone: the separator goes too.
        QFile::remove(kept);
        // The first click moved the kept file up to place 1, so the same index now means that
        // file.
        window.mnuFileMRF_Click(1);
        QVERIFY(!entry(window, 1)->isVisible());
        QVERIFY(!line3(window)->isVisible());
    }

    void emptyPathChangesNothing() {
        storeList({QStringLiteral("/img/a.bin")});
        frmMain window;
        // An empty path must not take the top place and push a.bin down to the second.
        window.AddRecentFile(QString());
        QCOMPARE(storedList(), (QStringList{QStringLiteral("/img/a.bin"), QStringLiteral(""),
                                            QStringLiteral(""), QStringLiteral("")}));
    }
};

QTEST_MAIN(TestRecentFiles)
#include "tst_recentfiles.moc"
