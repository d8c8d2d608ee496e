// SPDX-License-Identifier: MIT
// Start-up and shut-down of the main window in this process: the settings a first start
// leaves, the stored port, the title rules, the desktop refresh, the hand-over to a running
// copy that refuses to close, the help command and its window.
#include "engine/serialflash.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/helpwindow.h"
#include "mainwindow/instanceguard.h"
#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "platform/serialport.h"
#include "settings/desktopintegration.h"
#include "settings/gui/instancechannel.h"
#include "settings/gui/windowmenu.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"
#include "support/imagebuilder.h"
#include "support/programloop.h"
#include "unitsim/unitsim.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLocalServer>
#include <QLockFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

const QString HelpMissing = QStringLiteral("The Kestrova help file does not exist.    ");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every "Section/Key=Value" of the settings file, sorted.
QStringList settingsLines() {
    QStringList lines;
    QString section;
    const QList<QByteArray> raw = readAll(AppPaths::iniFilePath()).split('\n');
    for (const QByteArray& rawLine : raw) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            section = line.mid(1, line.size() - 2);
        else if (line.contains(QLatin1Char('=')))
            lines << section + QLatin1Char('/') + line;
    }
    lines.sort();
    return lines;
}

} // namespace

class TestStartUp : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<UnitSim> sim;

    QString status() { return window->findChild<QLabel*>(QStringLiteral("lblStatus"))->text(); }
    QString programFolder() { return AppPaths::programFolder(); }

    void makeWindow() {
        dialogs = std::make_unique<ScriptedDialogs>();
        window = std::make_unique<frmMain>();
        window->setInstanceTimeLimit(5000);
    }

    // A unit on a pseudo-terminal standing for `number`, so a probe of that port would open it.
    void offerPort(int number) {
        sim = std::make_unique<UnitSim>();
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        PortMap::setOverride(number, sim->slavePath());
    }

    void writeHelpFile(const QString& name, const QByteArray& html) {
        QFile file(QDir(programFolder()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(html);
    }

private Q_SLOTS:
    void initTestCase() {
        // The machine's own serial ports are never listed, so none is ever opened.
        PortMap::setSystemPortLister([] { return QStringList(); });
    }

    void init() {
        QDir(programFolder()).removeRecursively();
        QDir().mkpath(programFolder());
        UnregisterFileType();
        removeDesktopShortcut();
    }

    void cleanup() {
        window.reset();
        dialogs.reset();
        for (int number = PortMap::FirstPort; number <= PortMap::LastPort; ++number)
            PortMap::setOverride(number, QString());
        sim.reset();
        SetApplicationTitle(QStringLiteral("Kestrova"));
    }

    // A first start in an empty folder leaves exactly the defaults, and COM only when a port
    // could be opened. The ready text is built before the baud rate is stored.
    void firstStartLeavesDefaults_data() {
        QTest::addColumn<int>("portOffered");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("ready");
        QTest::newRow("no port opens") << 0 << QStringList() << "Ready";
        QTest::newRow("COM2 opens") << 2 << QStringList{QStringLiteral("COMPort/COM=2")} << "Ready";
    }
    void firstStartLeavesDefaults() {
        QFETCH(int, portOffered);
        QFETCH(QStringList, extra);
        if (portOffered > 0)
            offerPort(portOffered);
        QVERIFY(!QFileInfo::exists(AppPaths::iniFilePath()));
        makeWindow();
        QVERIFY(window->startUp());
        QStringList expected{
            QStringLiteral("COMPort/BaudRate=0"), QStringLiteral("Options/ContextMenu=No"),
            QStringLiteral("Options/Desktop=No"), QStringLiteral("Options/LogOption=&All"),
            QStringLiteral("Status/Programming=No")};
        expected << extra;
        expected.sort();
        QCOMPARE(settingsLines(), expected);
        QTEST(status(), "ready");
        QCOMPARE(window->commPort()->commPort(), portOffered > 0 ? portOffered : 16);
        QVERIFY(!window->commPort()->portOpen());
    }

    // A stored COM value is used as it is, never replaced by a probe: a port is probed only
    // when none is stored, and a probe here would find the unit on COM2.
    void storedComPort_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("port");
        QTest::newRow("3") << "3" << 3;
        QTest::newRow("16") << "16" << 16;
        QTest::newRow("fraction dropped") << "4.9" << 4;
        QTest::newRow("0 keeps the default") << "0" << 1;
        QTest::newRow("17 keeps the default") << "17" << 1;
        QTest::newRow("negative keeps the default") << "-3" << 1;
        QTest::newRow("abc keeps the default") << "abc" << 1;
    }
    void storedComPort() {
        QFETCH(QString, stored);
        QFETCH(int, port);
        offerPort(2);
        WriteIni(Settings::ComPortSection, Settings::ComKey, stored);
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, Settings::BaudRate57600);
        makeWindow();
        window->startUp();
        QCOMPARE(window->commPort()->commPort(), port);
        QVERIFY(!window->commPort()->portOpen());
        QCOMPARE(ReadIni(Settings::ComPortSection, Settings::ComKey), stored);
        QCOMPARE(status(), QStringLiteral("Ready on COM%1 (57600bps).").arg(port));
    }

    void preReleaseTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("expected");
        QTest::newRow("release") << "Kestrova" << 8 << 103 << "Kestrova";
        QTest::newRow("pre") << "Kestrova Pre" << 8 << 103 << "Kestrova Pre2.08.03";
        QTest::newRow("revision 1000") << "Kestrova Pre" << 8 << 1000 << "Kestrova Pre2.08.00";
        QTest::newRow("one-digit revision") << "Kestrova Pre" << 8 << 5 << "Kestrova Pre2.08.5";
        QTest::newRow("two-digit minor") << "PreKestrova" << 12 << 345 << "PreKestrova2.12.45";
        QTest::newRow("letter case counts") << "Kestrova pre" << 8 << 103 << "Kestrova pre";
    }
    void preReleaseTitle() {
        QFETCH(QString, title);
        QFETCH(int, minor);
        QFETCH(int, revision);
        QTEST(PreReleaseTitle(title, 2, minor, revision), "expected");
    }

    // The pre-release title becomes the caption and the title another copy finds.
    void preReleaseTitleAtStartUp() {
        SetApplicationTitle(QStringLiteral("Kestrova Pre"));
        makeWindow();
        window->startUp();
        const QString title = PreReleaseTitle(QStringLiteral("Kestrova Pre"), 2, 8, 1000);
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(ApplicationTitle(), title);
        QVERIFY(InstanceChannel().isAnotherInstanceRunning(title));
    }

    // The About command picks the box by the caption's edition.
    void aboutBoxFollowsCaption_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("box");
        QTest::newRow("standard") << "Kestrova"
                                  << "frmAbout";
        QTest::newRow("OEM") << "Kestrova (OEM)"
                             << "frmAboutOEM";
        QTest::newRow("lower-case oem") << "Kestrova (oem)"
                                        << "frmAbout";
    }
    void aboutBoxFollowsCaption() {
        QFETCH(QString, title);
        SetApplicationTitle(title);
        makeWindow();
        window->startUp();
        QCOMPARE(window->windowTitle(), title);
        QString shown;
        QTimer::singleShot(0, this, [&shown] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            shown = box->objectName();
            box->close();
        });
        window->findChild<QAction*>(QStringLiteral("mnuHelpAbout"))->trigger();
        QTEST(shown, "box");
    }

    // The launcher on the desktop follows the stored Desktop option at every start.
    void desktopLauncherAtStartUp_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("launcher");
        QTest::addColumn<QString>("stored");
        QTest::newRow("Yes") << "Yes" << true << "Yes";
        QTest::newRow("No removes a stale one") << "No" << false << "No";
        QTest::newRow("absent") << "" << false << "No";
        QTest::newRow("letter case counts") << "yes" << false << "No";
    }
    void desktopLauncherAtStartUp() {
        QFETCH(QString, desktop);
        CreateDesktopShortcut(QStringLiteral("/elsewhere/kestrova")); // a stale launcher
        WriteIni(Settings::OptionsSection, Settings::DesktopKey, desktop);
        makeWindow();
        window->startUp();
        QTEST(QFileInfo::exists(DesktopIntegration::shortcutPath()), "launcher");
        QTEST(ReadIni(Settings::OptionsSection, Settings::DesktopKey), "stored");
    }

    // A registration of another copy of the program is renewed for this one.
    void registrationOfAnotherCopyRenewed() {
        RegisterFileType(QStringLiteral("/elsewhere/kestrova"));
        makeWindow();
        window->startUp();
        QCOMPARE(registeredCommand(), DesktopIntegration::programCommand(AppPaths::appExePath()));
        QCOMPARE(ReadIni(Settings::OptionsSection, Settings::ContextMenuKey),
                 QStringLiteral("Yes"));
    }

    // A running copy whose Close item is disabled is in a transfer, whatever the settings file
    // says (one that cannot be written never says "Yes"): it must not be closed. It comes to
    // the front instead, and this copy ends without writing anything.
    void copyRefusingToCloseIsKeptAndActivated() {
        QWidget busy;
        busy.show();
        SetCloseItemEnabled(&busy, false);
        InstanceChannel first;
        first.setWindow(&busy);
        QVERIFY(first.listen(ApplicationTitle()));
        QSignalSpy activated(&first, &InstanceChannel::activateRequested);
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::No);
        const QByteArray before = readAll(AppPaths::iniFilePath());
        makeWindow();
        QVERIFY(!window->startUp());
        QVERIFY(busy.isVisible());
        QCOMPARE(activated.size(), 1);
        QCOMPARE(readAll(AppPaths::iniFilePath()), before);
        QVERIFY(!window->instanceChannel()->isListening());
    }

    // A copy that holds the title but never answers (hung) keeps neither the start nor the
    // title: this copy carries on and serves the title as soon as the other lets it go.
    void silentCopyDoesNotKeepTheTitle_data() {
        QTest::addColumn<QString>("programming");
        QTest::newRow("asked to close") << "No";
        QTest::newRow("asked to come to the front") << "Yes";
    }
    void silentCopyDoesNotKeepTheTitle() {
        QFETCH(QString, programming);
        QLockFile held(InstanceChannel::lockFilePath(ApplicationTitle()));
        QVERIFY(held.tryLock(0));
        QLocalServer hung;
        QVERIFY(hung.listen(InstanceChannel::serverName(ApplicationTitle())));
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, programming);
        makeWindow();
        window->setInstanceTimeLimit(100);
        QVERIFY(window->startUp());
        QCOMPARE(window->windowTitle(), ApplicationTitle());
        QVERIFY(!window->instanceChannel()->isListening());
        hung.close();
        held.unlock();
        QTRY_VERIFY_WITH_TIMEOUT(window->instanceChannel()->isListening(), 30000);
        QCOMPARE(window->instanceChannel()->title(), ApplicationTitle());
    }

    // The lock that decides which copy serves the title, taken while the window is built as
    // the program takes it, leaves the rule as it was: the title is served once the lock is
    // held, however long the disk takes, and a newer copy's close request then closes the
    // window and is answered; a window closed before that never serves the title.
    void titleLockedAheadIsServed_data() {
        QTest::addColumn<bool>("closedFirst");
        QTest::newRow("newer copy asks to close") << false;
        QTest::newRow("closed before the lock is held") << true;
    }
    void titleLockedAheadIsServed() {
        QFETCH(bool, closedFirst);
        const QString title = ApplicationTitle();
        InstanceGuard::lockTitleAhead();
        makeWindow();
        QVERIFY(window->startUp());
        window->show();
        if (closedFirst) {
            QVERIFY(window->close());
            QVERIFY(window->hasShutDown());
            // Another copy now takes the lock whenever it is free, and keeps the title.
            InstanceChannel other;
            QVERIFY(other.listen(title));
            QCoreApplication::processEvents();
            QVERIFY(!window->instanceChannel()->isListening());
            QVERIFY(other.isListening());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(window->instanceChannel()->isListening(), 30000);
        QCOMPARE(window->instanceChannel()->title(), title);
        InstanceChannel::CloseOutcome outcome = InstanceChannel::CloseOutcome::NoInstance;
        std::unique_ptr<QThread> newerCopy(
            QThread::create([&] { outcome = InstanceChannel().CloseWindowByTitle(title, 30000); }));
        QVERIFY(ProgramEnds([&] { newerCopy->start(); }, 30000));
        QVERIFY(newerCopy->wait(30000));
        QCOMPARE(outcome, InstanceChannel::CloseOutcome::Closed);
        QVERIFY(window->hasShutDown());
        QVERIFY(!window->isVisible());
    }

    // A copy still waiting for the unit is not in a transfer: a newer copy's close request
    // stops the run and the newer copy is told it closed, so it carries on. The answer comes
    // only once the run has ended, its log entry is written and the shut-down has run, and the
    // program then ends. The newer copy asks from a thread of its own, as another process
    // would, so this copy's run goes on meanwhile.
    void closeRequestWhileWaitingForUnit() {
        UnitSimConfig silent;
        silent.neverAnswer = true;
        sim = std::make_unique<UnitSim>(silent);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        PortMap::setOverride(1, sim->slavePath());
        WriteIni(Settings::ComPortSection, Settings::ComKey, QStringLiteral("1"));
        QTemporaryDir images;
        const QString image = images.filePath(QStringLiteral("image.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image(65536, 3)));
        makeWindow();
        EngineTimeouts waitLong;
        waitLong.pollPauseMs = 5;
        waitLong.unitWaitSeconds = 120;
        window->serialFlash()->setTimeouts(waitLong);
        dialogs->openAnswer = image;
        QVERIFY(window->startUp());
        window->show();
        const QString title = ApplicationTitle();
        const QString log = QDir(programFolder()).filePath(QStringLiteral("Kestrova.log"));
        InstanceChannel::CloseOutcome outcome = InstanceChannel::CloseOutcome::NoInstance;
        QByteArray logAtAnswer;
        QByteArray settingsAtAnswer;
        bool wasRunning = false;
        std::unique_ptr<QThread> newerCopy;
        connect(window->serialFlash(), &SerialFlash::Message, this, [&](const QString& text) {
            if (newerCopy || !text.startsWith(QLatin1String("Waiting for response")))
                return;
            wasRunning = window->isRunning();
            newerCopy.reset(QThread::create([&] {
                outcome = InstanceChannel().CloseWindowByTitle(title, 30000);
                logAtAnswer = readAll(log);
                settingsAtAnswer = readAll(AppPaths::iniFilePath());
            }));
            newerCopy->start();
        });
        const bool ended = ProgramEnds(
            [&] { window->findChild<QPushButton*>(QStringLiteral("cmdDownload"))->click(); },
            30000);
        QVERIFY(newerCopy);
        QVERIFY(newerCopy->wait(30000));
        QVERIFY(ended);
        QVERIFY(wasRunning);
        QCOMPARE(outcome, InstanceChannel::CloseOutcome::Closed);
        QVERIFY(!window->isRunning());
        QVERIFY(window->hasShutDown());
        QVERIFY(!window->isVisible());
        // The run's last writes came before the answer: the file among the recent files, the
        // log (a run the unit never answered leaves no entry), Programming = "No".
        QVERIFY(settingsAtAnswer.contains("Programming=No"));
        QVERIFY2(settingsAtAnswer.contains(image.toUtf8()), settingsAtAnswer.constData());
        QCOMPARE(readAll(log), logAtAnswer);
        QCOMPARE(readAll(AppPaths::iniFilePath()), settingsAtAnswer);
    }

    // The help file is found in the program folder whatever the letter case of its name; an
    // other file, or a folder by that name, is no help file.
    void helpCommand_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("found");
        QTest::newRow("Kestrova.hlp") << "Kestrova.hlp" << false << true;
        QTest::newRow("KESTROVA.HLP") << "KESTROVA.HLP" << false << true;
        QTest::newRow("kestrova.Hlp") << "kestrova.Hlp" << false << true;
        QTest::newRow("missing") << "" << false << false;
        QTest::newRow("other name") << "Kestrova.hlp.old" << false << false;
        QTest::newRow("a folder by that name") << "Kestrova.hlp" << true << false;
    }
    void helpCommand() {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(bool, found);
        if (folder)
            QVERIFY(QDir(programFolder()).mkdir(name));
        else if (!name.isEmpty())
            writeHelpFile(name, "<html><body><h1>Connecting the cable</h1></body></html>");
        SetApplicationTitle(QStringLiteral("Kestrova Pre"));
        makeWindow();
        window->startUp();
        window->findChild<QAction*>(QStringLiteral("mnuHelpKestrovaHelp"))->trigger();
        if (!found) {
            QCOMPARE(dialogs->messages().size(), 1);
            const ScriptedDialogs::Call box = dialogs->messages().first();
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.title, ApplicationTitle());
            QCOMPARE(box.text, HelpMissing);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(!window->helpWindow());
            return;
        }
        QVERIFY(dialogs->messages().isEmpty());
        frmHelp* help = window->helpWindow();
        QVERIFY(help);
        QVERIFY(help->isVisible());
        QVERIFY(help->isWindow());
        QCOMPARE(help->windowTitle(), QStringLiteral("Kestrova Help"));
        QCOMPARE(QFileInfo(help->source()).fileName(), name);
        QVERIFY(help->browser()->toPlainText().contains(QLatin1String("Connecting the cable")));
    }

    // A second help command shows the same window again with the file as it is now; the
    // main window stays usable while it is open.
    void helpWindowReused() {
        writeHelpFile(QStringLiteral("Kestrova.hlp"), "<p>first</p>");
        makeWindow();
        window->startUp();
        QAction* help = window->findChild<QAction*>(QStringLiteral("mnuHelpKestrovaHelp"));
        help->trigger();
        frmHelp* shown = window->helpWindow();
        QVERIFY(shown && !shown->isModal());
        shown->close();
        writeHelpFile(QStringLiteral("Kestrova.hlp"), "<p>second</p>");
        help->trigger();
        QCOMPARE(window->helpWindow(), shown);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->browser()->toPlainText(), QStringLiteral("second"));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Shut-down closes the help window, stores Programming = "No" and frees the title at once.
    void shutDownClosesHelpWindow() {
        writeHelpFile(QStringLiteral("Kestrova.hlp"), "<p>help</p>");
        makeWindow();
        window->startUp();
        window->show();
        window->findChild<QAction*>(QStringLiteral("mnuHelpKestrovaHelp"))->trigger();
        QVERIFY(window->helpWindow()->isVisible());
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::Yes);
        QVERIFY(window->close());
        QVERIFY(window->hasShutDown());
        QVERIFY(!window->helpWindow()->isVisible());
        QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
        QVERIFY(!InstanceChannel().isAnotherInstanceRunning(ApplicationTitle()));
    }

    // The help window closes with Escape and with Ctrl+W.
    void helpWindowClosesWithKeys_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void helpWindowClosesWithKeys() {
        QFETCH(QKeySequence, keys);
        frmHelp help;
        help.show();
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        help.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&help));
        QTest::keySequence(help.browser(), keys);
        QVERIFY(!help.isVisible());
    }

    // A screen reader reads the help as a document, line by line, not as one label.
    void helpTextIsADocument() {
        writeHelpFile(QStringLiteral("Kestrova.hlp"),
                      "<h1>Connecting the cable</h1><p>Plug it in.</p>");
        frmHelp help;
        QVERIFY(help.load(QDir(programFolder()).filePath(QStringLiteral("Kestrova.hlp"))));
        help.show();
        QVERIFY(QTest::qWaitForWindowExposed(&help));
        QAccessibleInterface* text = QAccessible::queryAccessibleInterface(help.browser());
        QVERIFY(text);
        QCOMPARE(text->role(), QAccessible::Document);
        QCOMPARE(text->text(QAccessible::Name), QStringLiteral("Kestrova Help"));
        QVERIFY(text->state().readOnly);
        QAccessibleTextInterface* lines = text->textInterface();
        QVERIFY(lines);
        int start = 0;
        int end = 0;
        QCOMPARE(lines->textAtOffset(0, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("Connecting the cable"));
        QCOMPARE(lines->textAfterOffset(0, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("Plug it in."));
    }

    void unreadableHelpFileIsSaid() {
        frmHelp help;
        const QString path = QDir(programFolder()).filePath(QStringLiteral("Kestrova.hlp"));
        QVERIFY(!help.load(path));
        QVERIFY(help.browser()->toPlainText().contains(path));
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
