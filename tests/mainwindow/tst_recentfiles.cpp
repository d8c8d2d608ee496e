#include "mainwindow/frmmain.h"
#include "mainwindow/recentfiles.h"
#include "platform/apppaths.h"
#include "scripteddialogs.h"
#include "settings/settingsstore.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

void storeList(const QStringList& paths) {
    for (int i = 0; i < 4; ++i)
        WriteIni(Settings::LastOpenFileSection, Settings::recentFileKey(i + 1), paths.value(i));
}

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
    QTemporaryDir dir;

    QAction* entry(frmMain& window, int index) {
        return window.findChild<QAction*>(QStringLiteral("mnuFileMRF%1").arg(index));
    }
    QAction* line3(frmMain& window) {
        return window.findChild<QAction*>(QStringLiteral("mnuFileLine3"));
    }
    QString makeFile(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return path;
    }

private Q_SLOTS:
    void init() { QFile::remove(AppPaths::iniFilePath()); }

    void listAfterOperation_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("expected");
        const QString p = QStringLiteral("/img/P.bin");
        // Stored: /img/a.bin, /img/b.bin, /img/c.bin, /img/d.bin
        QTest::newRow("new path goes on top")
            << p << true << QStringList{p, "/img/a.bin", "/img/b.bin", "/img/c.bin"};
        QTest::newRow("new missing path still goes on top")
            << p << false << QStringList{p, "/img/a.bin", "/img/b.bin", "/img/c.bin"};
        QTest::newRow("first, exists: unchanged")
            << "/IMG/A.BIN" << true
            << QStringList{"/img/a.bin", "/img/b.bin", "/img/c.bin", "/img/d.bin"};
        QTest::newRow("first, missing: removed")
            << "/img/a.bin" << false << QStringList{"/img/b.bin", "/img/c.bin", "/img/d.bin", ""};
        QTest::newRow("second, exists: to the top in the new spelling")
            << "/IMG/B.bin" << true
            << QStringList{"/IMG/B.bin", "/img/a.bin", "/img/c.bin", "/img/d.bin"};
        QTest::newRow("second, missing")
            << "/img/b.bin" << false << QStringList{"/img/a.bin", "/img/c.bin", "/img/d.bin", ""};
        QTest::newRow("third, exists")
            << "/img/c.bin" << true
            << QStringList{"/img/c.bin", "/img/a.bin", "/img/b.bin", "/img/d.bin"};
        QTest::newRow("third, missing")
            << "/img/c.bin" << false << QStringList{"/img/a.bin", "/img/b.bin", "/img/d.bin", ""};
        QTest::newRow("fourth, exists")
            << "/img/d.bin" << true
            << QStringList{"/img/d.bin", "/img/a.bin", "/img/b.bin", "/img/c.bin"};
        QTest::newRow("fourth, missing")
            << "/img/d.bin" << false << QStringList{"/img/a.bin", "/img/b.bin", "/img/c.bin", ""};
    }
    void listAfterOperation() {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QStringList, expected);
        const QStringList old{"/img/a.bin", "/img/b.bin", "/img/c.bin", "/img/d.bin"};
        QCOMPARE(RecentFiles::added(old, path, [exists](const QString&) { return exists; }),
                 expected);
    }

    void lastMatchCounts() {
        // The same file stored twice (hand-edited): the later entry is the one that moves.
        const QStringList old{"/x/a.bin", "/x/b.bin", "/X/A.bin", "/x/c.bin"};
        QCOMPARE(RecentFiles::added(old, "/x/a.bin", [](const QString&) { return true; }),
                 (QStringList{"/x/a.bin", "/x/a.bin", "/x/b.bin", "/x/c.bin"}));
    }

    void menuShowsStoredEntriesInTheirPlaces() {
        storeList({"/img/one.bin", "", "/img/A&B.bin", ""});
        frmMain window;
        window.LoadRecentFiles();
        QVERIFY(entry(window, 1)->isVisible());
        QCOMPARE(entry(window, 1)->text(), QStringLiteral("&1 /img/one.bin"));
        QVERIFY(!entry(window, 2)->isVisible());
        QVERIFY(entry(window, 3)->isVisible());
        // An ampersand in a path is shown as itself, not as a shortcut marker.
        QCOMPARE(entry(window, 3)->text(), QStringLiteral("&3 /img/A&&B.bin"));
        QVERIFY(!entry(window, 4)->isVisible());
        QVERIFY(line3(window)->isVisible());

        storeList({});
        window.LoadRecentFiles();
        for (int i = 1; i <= 4; ++i)
            QVERIFY(!entry(window, i)->isVisible());
        QVERIFY(!line3(window)->isVisible());
    }

    void missingEntryIsRemovedAndReported() {
        const QString kept = makeFile("kept.bin");
        const QString gone = dir.filePath("gone & lost.bin");
        storeList({gone, kept});
        ScriptedDialogs dialogs;
        frmMain window;
        window.LoadRecentFiles();
        window.mnuFileMRF_Click(1);
        QCOMPARE(storedList(), (QStringList{kept, "", "", ""}));
        QCOMPARE(entry(window, 1)->text(), QStringLiteral("&1 ") + kept);
        QVERIFY(!entry(window, 2)->isVisible());
        QCOMPARE(dialogs.messages().size(), 1);
        const auto box = dialogs.messages().first();
        QCOMPARE(box.title, QStringLiteral("File Not Found"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, QStringLiteral("\"") + gone +
                               "\" could not be found.\r\nCheck the spelling of the file, and "
                               "verify that the file location is correct.");
        QVERIFY(!window.OpenFromRecent);
        QVERIFY(window.findChild<QLabel*>("lblStatus")->text() == QStringLiteral("Ready"));

        // The last entry gone: the separator goes too.
        QFile::remove(kept);
        window.mnuFileMRF_Click(1);
        QVERIFY(!entry(window, 1)->isVisible());
        QVERIFY(!line3(window)->isVisible());
    }

    void emptyPathChangesNothing() {
        storeList({"/img/a.bin"});
        frmMain window;
        window.AddRecentFile(QString());
        QCOMPARE(storedList(), (QStringList{"/img/a.bin", "", "", ""}));
    }
};

QTEST_MAIN(TestRecentFiles)
#include "tst_recentfiles.moc"
