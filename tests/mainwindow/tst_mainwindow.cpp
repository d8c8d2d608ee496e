// SPDX-License-Identifier: MIT
// The main window end to end: each run goes through the window's buttons against the
// simulated unit on a pseudo-terminal, with short time limits and scripted dialogs.
#include "engine/serialflash.h"
#include "fastengine.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/statuslabel.h"
#include "platform/apppaths.h"
#include "platform/serialport.h"
#include "settings/gui/instancechannel.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"
#include "support/imagebuilder.h"
#include "support/programloop.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"
#include "widgets/percentbar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

// Lets uploadFailureKeepsEarlierFile_data put a whole UnitSimConfig into a test column, which Qt
// Test stores as a meta type. The macro has to stand at global scope, so it comes before the
// unnamed namespace.
Q_DECLARE_METATYPE(UnitSimConfig)

namespace {

// The first status of a run that waits for the unit. Tests use it as the starting point of the
// ordered status checks, so it has to match the window's text letter by letter.
const QString Waiting = QStringLiteral("Waiting for response from Multiplexer...");
// Ends with a full stop, as the status line shows it. Window titles carry the same sentence
// without the stop, so the tests compare titles with chopped(1) of the status text.
const QString ProgrammingDone = QStringLiteral("Programming was completed successfully.");
const QString UploadDone = QStringLiteral("Uploading was completed successfully.");

// What the window showed while a run went on, sampled after each of the engine's events.
struct Trace {
    QStringList statuses; // each new status line text once, in order
    // Read from the widget right after the window has handled the event, so these are the values
    // the operator would see and not the engine's block numbers. The end-to-end tests demand that
    // they never fall.
    QList<int> values;    // progress bar values after each Progress event
    QStringList titles;   // each new window title once, in order
    QStringList programming;
    QList<bool> quitEnabled; // cmdQuit after each Progress event with a block
    // True where the window refused to be closed: one entry for each Progress event with a block,
    // taken from the state of the close item. downloadEndToEnd adds the result of a real close()
    // at block 100. A Download must leave no false here, an Upload no true.
    QList<bool> closeRefused;

    // Compares with the last entry only, so a text that comes back after another one is listed
    // again: A, A, B, A becomes A, B, A. That keeps the order of changes visible while repeated
    // samples of an unchanged text add nothing.
    static void addNew(QStringList& list, const QString& text) {
        if (list.isEmpty() || list.last() != text)
            list << text;
    }
};

// A file that is missing or cannot be opened reads the same as an empty one. Where the difference
// matters, the tests ask QFileInfo::exists as well.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Index of each expected text in `list`, in order; fails when one is missing.
bool inOrder(const QStringList& list, const QStringList& expected) {
    // The search for each text begins where the previous one was found, and texts in between are
    // skipped. With the list A, B, C the expectation A, C is met at 0 and 2, while C, A fails,
    // since A is looked for from index 2 onwards. An empty expectation is met by any list.
    qsizetype from = 0;
    for (const QString& text : expected) {
        from = list.indexOf(text, from);
        if (from < 0)
            return false;
    }
    return true;
}

// The main window, counting its requests for the operator's attention.
class WatchedWindow : public frmMain {
public:
    // Grows by one for each call of askForAttention. Zero after a run means that it ended in front
    // of the operator; backgroundTitle expects one call as the run ends and further ones while the
    // window stays in the background.
    int attentionRequests = 0;
    // "summary|body" of each desktop notification, "|critical" after a critical one
    QStringList notifications;
    QList<double> launcherShown; // the launcher progress while it was shown
    int launcherHidden = 0;

protected:
    // The overrides below only record and do not call the base class, so a test run leaves no
    // alert, notification or launcher progress on the desktop it runs on, and the tests need no
    // desktop service to answer.
    void askForAttention() override { ++attentionRequests; }
    void notifyDesktop(const QString& summary, const QString& body, bool critical) override {
        // The parts are joined into one string so that a test can compare text and urgency
        // together, for example "Kestrova|Verifying error: 1 bytes are different.|critical".
        // Without the last part the notification was a normal one.
        notifications << summary + QLatin1Char('|') + body +
                             (critical ? QStringLiteral("|critical") : QString());
    }
    // The fraction is kept only for a visible progress. A call that hides it is counted apart, so
    // the last entry of launcherShown is still 1.0 after a finished Download and its order can be
    // checked without the closing call.
    void showLauncherProgress(double fraction, bool visible) override {
        if (visible)
            launcherShown << fraction;
        else
            ++launcherHidden;
    }
};

} // namespace

// Most tests follow one pattern: start() builds settings, unit, dialogs and window; the test
// scripts the dialog answers and perhaps a `during` hook; a click begins the run; runEnds() lets
// the event loop carry it to its end; then trace, window, files and settings are compared. The
// run, the unit and the test share one thread and its event loop, so a test that blocks without
// running that loop also stops the unit from answering.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    // One folder for the whole test program, not one per test: files written by one test or data
    // row are still there for the next. Tests therefore use file names of their own, and
    // rejectedFile looks whether its FIFO exists before it creates it.
    QTemporaryDir dir;
    // The window works with the unit and the dialogs, so it has to go before them. The declaration
    // order gives that on destruction, since members are destroyed from last to first, and
    // cleanup() does the same by hand.
    std::unique_ptr<UnitSim> sim;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<frmMain> window;
    // Emptied by makeWindow() only. A second startUp() on the same window keeps what has been
    // recorded so far, while a second makeWindow() starts afresh.
    Trace trace;
    bool flashingAtEnd = false; // tmrFlashWindow ran as the last run ended
    // Runs after every sample, inside the engine's run.
    std::function<void(const QString& event)> during;

    // Finds a widget, action or timer of the current window by its object name and type. It gives
    // null when the name or the type does not fit, and the callers use the result unchecked, so
    // renaming an object in the window means changing the name in these tests too.
    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QLatin1String(name));
    }
    QString status() { return child<QLabel>("lblStatus")->text(); }
    PercentBar* bar() { return child<PercentBar>("PercentBar1"); }
    QString iniValue(const QString& section, const QString& key) { return ReadIni(section, key); }

    // Stops the whole program when the file cannot be written. QVERIFY cannot be used in a
    // function that returns a value, because on failure it leaves with a plain return.
    QString writeImage(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        if (!ImageBuilder::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A fresh settings file mapping COM1 to the simulated unit (or to `device`).
    void start(const UnitSimConfig& config = {}, const QString& device = {},
               const EngineTimeouts& timeouts = fastEngine()) {
        // Starting from no settings file at all keeps recent files, options and ports of an
        // earlier test out of this one. The keys written below have to be in place before
        // startUp(), which reads them.
        QFile::remove(AppPaths::iniFilePath());
        sim = std::make_unique<UnitSim>(config);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        // With the automatic port map off, only the entries written here count, so COM1 is the
        // pseudo-terminal of the simulated unit and no real serial port of the machine is touched.
        // The unit has to be started first, since its path is known only then.
        WriteIni(Settings::PortMapSection, Settings::PortMapAutoKey, Settings::No);
        WriteIni(Settings::PortMapSection, Settings::portMapKey(1),
                 device.isEmpty() ? sim->slavePath() : device);
        WriteIni(Settings::ComPortSection, Settings::ComKey, QStringLiteral("1"));
        // A stored rate of 0 stands for 57600bps, so together with the port above a normal start
        // shows "Ready on COM1 (57600bps)." Tests that need other values write them and call
        // startUp() again.
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, QStringLiteral("0"));
        dialogs = std::make_unique<ScriptedDialogs>();
        makeWindow(timeouts);
        window->startUp();
    }

    // Builds the window without starting it up. Tests that change the settings call it a second
    // time after start(): the new window is complete before the old one is destroyed by the
    // assignment, and only the new one is connected to the trace.
    void makeWindow(const EngineTimeouts& timeouts = fastEngine()) {
        window = std::make_unique<WatchedWindow>();
        // Time limits are set before startUp(), because a start-up that is given a file name
        // begins its run straight away and would otherwise wait with the engine's own limits.
        window->serialFlash()->setTimeouts(timeouts);
        window->setTimings({10, 5, 5});
        trace = {};
        // The window is the context object of the connections below, so they end with it and a
        // sample cannot reach a window that has been destroyed.
        SerialFlash* engine = window->serialFlash();
        // Connected after the window's own handlers, so each sample sees their result.
        connect(engine, &SerialFlash::Message, window.get(),
                [this](const QString& text) { sample(QStringLiteral("message:") + text); });
        connect(engine, &SerialFlash::Timing, window.get(),
                [this](const QString& text) { sample(QStringLiteral("timing:") + text); });
        connect(engine, &SerialFlash::Progress, window.get(), [this](qint16 block, qint16) {
            // The lists are filled before sample() calls the hook. What a hook does at this event,
            // such as a click on Cancel or a close, is therefore first seen in the entries of the
            // next event.
            trace.values << bar()->Value();
            trace.programming << iniValue(Settings::StatusSection, Settings::ProgrammingKey);
            // The contact stage reports progress without a block number, and these two lists leave
            // it out. They answer whether the transfer itself can be cancelled or closed, which
            // for a Download must be no from its first reported block on.
            if (block > 0) {
                trace.quitEnabled << child<QPushButton>("cmdQuit")->isEnabled();
                trace.closeRefused << !window->closeItemEnabled();
            }
            // Gives the hook an event name such as "progress:100", which tests use to act at a
            // chosen block. Only the block is in the name; the total is not.
            sample(QStringLiteral("progress:") + QString::number(block));
        });
    }

    // Waits until the window is really the active one. The tests of titles, notifications and
    // attention depend on this, because the window behaves differently when a run ends in the
    // background, and activation takes effect only once the event loop has run.
    void showWindow() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Records status and title first and calls the hook afterwards. A text that a hook brings
    // about gets into the trace only if another engine event follows it.
    void sample(const QString& event) {
        Trace::addNew(trace.statuses, status());
        Trace::addNew(trace.titles, window->windowTitle());
        if (during)
            during(event);
    }

    // Answers the chip size dialog with option `index` once it is shown.
    void answerChipSize(int index) {
        // Has to be called before the click on Upload. The click opens a modal dialog with an
        // event loop of its own and does not return until the dialog is closed; the timer set here
        // fires inside that loop and finds the dialog as the active modal widget.
        QTimer::singleShot(0, this, [index] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            dialog->findChild<QRadioButton*>(QStringLiteral("optChipSize%1").arg(index))
                ->setChecked(true);
            dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
        });
    }

    // The same button reads Cancel while a run can be cancelled and Quit otherwise, so what the
    // click does depends on the moment. On a disabled button click() has no effect, as during the
    // transfer of a Download.
    void clickQuit() { child<QPushButton>("cmdQuit")->click(); }

    // A run goes on from the event loop once its command has returned: true when it has ended
    // (or none began) within the limit. The loop runs all the while, so the simulated unit
    // answers as promptly as during the run. What the run's end leaves for an instant only
    // (the taskbar alert's timer, which stops at its first tick in front of the operator) is
    // taken right there.
    bool runEnds(int limitMs = 30000) {
        // Covers runs that ended, or were refused, before the click returned. In that case
        // flashingAtEnd keeps its earlier value, so it may be read only after a run that was
        // really waited for.
        if (!window->isRunning())
            return true;
        QEventLoop loop;
        // The loop is the context of both the signal and the time limit. When the function
        // returns, the loop is destroyed and both are disconnected, so a late timer cannot reach
        // it.
        connect(window.get(), &frmMain::runEnded, &loop, [this, &loop] {
            flashingAtEnd = child<QTimer>("tmrFlashWindow")->isActive();
            loop.quit();
        });
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
        // The answer is taken from the window's state and not from which of the two ended the
        // loop. After the time limit the run is still going on and the result is false.
        return !window->isRunning();
    }

    // The state that each finished, failed, cancelled or refused run has to return to: buttons and
    // menus usable, Cancel turned back into Quit, closing allowed and the settings cleared. A new
    // way for a run to end should be checked with this as well.
    void checkIdle() {
        QVERIFY(child<QPushButton>("cmdDownload")->isEnabled());
        QVERIFY(child<QPushButton>("cmdUpload")->isEnabled());
        QCOMPARE(child<QPushButton>("cmdQuit")->text(), QStringLiteral("&Quit"));
        QVERIFY(child<QPushButton>("cmdQuit")->isEnabled());
        for (const char* menu : {"mnuFile", "mnuTools", "mnuHelp"})
            QVERIFY2(child<QMenu>(menu)->menuAction()->isEnabled(), menu);
        QVERIFY(window->closeItemEnabled());
        QVERIFY(!window->isRunning());
        // Another copy of the program reads this key to decide whether the running one may be
        // closed or is busy. A "Yes" that outlives its run would make a second start hand over to
        // an idle window and end.
        QCOMPARE(iniValue(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
    }

private Q_SLOTS:
    // The read-back file and the log do not lie in the temporary folder, so they are removed by
    // hand. Several tests take the mere existence of the log as proof that a run was started.
    void init() {
        during = nullptr;
        QFile::remove(frmMain::verifyFilePath());
        QFile::remove(AppPaths::programFolder() + QStringLiteral("/Kestrova.log"));
    }
    // The hook goes first: it usually holds references to local variables of a test function that
    // has already returned, so no event during the tear-down may reach it.
    void cleanup() {
        during = nullptr;
        window.reset();
        dialogs.reset();
        sim.reset();
    }

    // start() has already run a start-up, so a second window is built and left alone. Its status
    // is the bare "Ready"; port and rate are added only by startUp().
    void initialState() {
        start();
        makeWindow(); // as built, before start-up
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova"));
        QCOMPARE(status(), QStringLiteral("Ready"));
        QVERIFY(child<QLabel>("lblTiming")->text().isEmpty());
        QCOMPARE(child<QPushButton>("cmdDownload")->text(), QStringLiteral("&Download"));
        QCOMPARE(child<QPushButton>("cmdDownload")->toolTip(),
                 QStringLiteral("Download to Multiplexer"));
        QCOMPARE(child<QPushButton>("cmdUpload")->toolTip(),
                 QStringLiteral("Upload from Multiplexer"));
        // Title and check state are read as properties through QWidget, so the test does not
        // depend on the classes of the frames and of the check box. A missing property would give
        // an empty text and fail the comparison.
        QCOMPARE(child<QWidget>("fraSummary")->property("title").toString(),
                 QStringLiteral("Summary:"));
        QCOMPARE(child<QWidget>("fraStatus")->property("title").toString(),
                 QStringLiteral("Status:"));
        QVERIFY(!child<QWidget>("chkDebug")->property("checked").toBool());
        for (const char* timer : {"tmrTimeOut", "tmrStatus", "tmrFlashWindow"})
            QVERIFY2(!child<QTimer>(timer)->isActive(), timer);
        // A fixed size.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    // Writes each menu as one line, its title followed by the visible entries, with "-" for a
    // separator. Comparing these lines checks order, wording, access keys and separators at once,
    // and a failure shows the whole menu.
    void menus() {
        start();
        const QStringList expected{
            QStringLiteral(
                "&File: &Download, &Upload, &Compare Files, -, &Copy Software Info, Copy To "
                "&Folder..., -, E&xit"),
            QStringLiteral("&Tools: &COM Port Settings, &View Log, -, &Options..."),
            QStringLiteral("&Help: &Kestrova Help, -, &About Kestrova")};
        QStringList found;
        for (QAction* top : window->menuBar()->actions()) {
            QStringList items;
            for (QAction* item : top->menu()->actions()) {
                if (item->isSeparator() && item->objectName() == QLatin1String("mnuFileLine3"))
                    continue; // hidden while no recent file is listed
                if (item->isVisible())
                    items << (item->isSeparator() ? QStringLiteral("-") : item->text());
            }
            found << top->text() + QStringLiteral(": ") + items.join(QStringLiteral(", "));
        }
        QCOMPARE(found, expected);
        QCOMPARE(child<QAction>("mnuHelpKestrovaHelp")->shortcut(), QKeySequence(Qt::Key_F1));
        // Both copy commands need the information of a file, and none has been opened yet.
        // downloadEndToEnd and uploadEndToEnd show the first of them enabled after a run.
        QVERIFY(!child<QAction>("mnuFileCopy")->isEnabled());
        QVERIFY(!child<QAction>("mnuFileCopyToFolder")->isEnabled());
        for (const char* open : {"mnuFileCompareFiles", "mnuToolCOMPortSetting", "mnuToolViewLog",
                                 "mnuToolOptions", "mnuHelpAbout"})
            QVERIFY2(child<QAction>(open)->isEnabled(), open);
    }

    // The columns hold the raw texts of the two settings, the expected status line and what the
    // rate setting holds afterwards. The last one shows whether start-up has written a value of
    // its own.
    void startUpReadyText_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("com");
        QTest::addColumn<QString>("ready");
        QTest::addColumn<QString>("storedBaud");
        QTest::newRow("57600") << "0"
                               << "1"
                               << "Ready on COM1 (57600bps)."
                               << "0";
        QTest::newRow("115200") << "1"
                                << "1"
                                << "Ready on COM1 (115200bps)."
                                << "1";
        // Any digit counts as a rate setting. One other than 0 and 1 gives a rate of 0 and is left
        // in the settings as it is.
        QTest::newRow("other digit") << "7"
                                     << "1"
                                     << "Ready on COM1 (0bps)."
                                     << "7";
        // Without a stored rate the first start shows neither port nor rate, but it writes 0, so
        // the next start takes the normal path.
        QTest::newRow("first start: no rate yet") << ""
                                                  << "1"
                                                  << "Ready"
                                                  << "0";
        // Text that does not begin with a digit is not a rate. Unlike an empty setting it is not
        // replaced, so "x1" stays and the status remains "Ready".
        QTest::newRow("not a digit") << "x1"
                                     << "1"
                                     << "Ready"
                                     << "x1";
        QTest::newRow("stored port 3") << "0"
                                       << "3"
                                       << "Ready on COM3 (57600bps)."
                                       << "0";
        QTest::newRow("port 3.7 drops the fraction") << "0"
                                                     << "3.7"
                                                     << "Ready on COM3 (57600bps)."
                                                     << "0";
        // A number outside the range of ports is treated like a text that is no number: the window
        // falls back to COM1 and does not report an error.
        QTest::newRow("port 17 is ignored") << "0"
                                            << "17"
                                            << "Ready on COM1 (57600bps)."
                                            << "0";
        QTest::newRow("port abc is ignored") << "0"
                                             << "abc"
                                             << "Ready on COM1 (57600bps)."
                                             << "0";
    }
    // Runs start() for the unit and the port map, then puts the row's settings in place and starts
    // up a second window, which is the one examined. For the rows with COM3 no device is mapped,
    // which does no harm as the ready text needs no open port.
    void startUpReadyText() {
        QFETCH(QString, baud);
        QFETCH(QString, com);
        start();
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, baud);
        WriteIni(Settings::ComPortSection, Settings::ComKey, com);
        // Taken before the second start-up, so the comparison at the end covers exactly the bytes
        // that this start-up would have sent to the unit.
        const QByteArray before = sim->received();
        makeWindow();
        window->startUp();
        QTEST(status(), "ready");
        QTEST(iniValue(Settings::ComPortSection, Settings::BaudRateKey), "storedBaud");
        QCOMPARE(iniValue(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
        QCOMPARE(iniValue(Settings::OptionsSection, Settings::LogOptionKey),
                 QStringLiteral("&All"));
        // A stored port is never opened at start-up.
        QCOMPARE(sim->received(), before);
    }

    // COM1 loses its device, COM3 gets the unit and no port is stored, so start-up has to search.
    // It must pass over the unmapped ports, settle on 3 and store it, since the next start relies
    // on the stored number.
    void startUpProbesPortWhenNoneStored() {
        start();
        WriteIni(Settings::PortMapSection, Settings::portMapKey(1), QString());
        WriteIni(Settings::PortMapSection, Settings::portMapKey(3), sim->slavePath());
        WriteIni(Settings::ComPortSection, Settings::ComKey, QString());
        makeWindow();
        window->startUp();
        QCOMPARE(iniValue(Settings::ComPortSection, Settings::ComKey), QStringLiteral("3"));
        QCOMPARE(status(), QStringLiteral("Ready on COM3 (57600bps)."));
    }

    // The rate is given as text and `ok` tells whether the setting was usable at all. The two are
    // separate: "7" is usable and gives 0, while "x" and an empty setting are not usable and give
    // an empty text.
    void baudRateGivenToEngine_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("rate");
        QTest::newRow("0") << "0" << true << "57600";
        QTest::newRow("1") << "1" << true << "115200";
        QTest::newRow("only the first character counts") << "15" << true << "115200";
        QTest::newRow("7") << "7" << true << "0";
        QTest::newRow("x") << "x" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    // GetBaudRate is static and reads the settings file directly, so neither a window nor a unit
    // is needed. That is why the file is removed here and not by start().
    void baudRateGivenToEngine() {
        QFETCH(QString, stored);
        QFile::remove(AppPaths::iniFilePath());
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, stored);
        bool ok = false;
        QTEST(frmMain::GetBaudRate(&ok), "rate");
        QTEST(ok, "ok");
    }

    void downloadEndToEnd_data() {
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("speedLine");
        QTest::newRow("57600") << "0"
                               << "Contact established at 57600bps.";
        // This image is limited to the lower speed.
        QTest::newRow("115200 asked") << "1"
                                      << "The unit doesn't support 115200bps.";
    }
    // An image of 65536 bytes goes out as 256 blocks of 256 bytes, which is where the block
    // numbers in the expected statuses come from. The second startUp() makes the window read the
    // rate that was stored after start().
    void downloadEndToEnd() {
        QFETCH(QString, baud);
        QFETCH(QString, speedLine);
        const QByteArray image = ImageBuilder::family1Image(65536, 7);
        const QString file = writeImage(QStringLiteral("down.bin"), image);
        start();
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, baud);
        window->startUp();
        showWindow();
        dialogs->openAnswer = file;
        // In the middle of the transfer the window is really asked to close. close() has to return
        // false and the window has to stay visible, which is more than the disabled close item
        // recorded with each block can show.
        during = [this](const QString& event) {
            if (event == QLatin1String("progress:100"))
                trace.closeRefused << (!window->close() && window->isVisible());
        };
        // The click returns as soon as the run has been set going. The blocks are sent from the
        // event loop, so nothing about the result may be checked before runEnds() has returned.
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());

        QCOMPARE(dialogs->calls.first().kind, QStringLiteral("open"));
        QCOMPARE(dialogs->calls.first().title, QStringLiteral("Open Kestrova File"));
        QCOMPARE(dialogs->calls.first().filter, QStringLiteral("Kestrova File (*.bin)"));
        QVERIFY(sim->memory().startsWith(image));
        QVERIFY2(inOrder(trace.statuses,
                         {Waiting, QStringLiteral("Getting ready to start programming..."),
                          QStringLiteral("Sending block 2 of 256 blocks"),
                          QStringLiteral("Sending block 128 of 256 blocks"),
                          QStringLiteral("Sending block 256 of 256 blocks"), ProgrammingDone}),
                 qPrintable(trace.statuses.join(QLatin1Char('|'))));
        QCOMPARE(status(), ProgrammingDone);
        QVERIFY2(inOrder(trace.titles,
                         {QStringLiteral("Kestrova"),
                          QStringLiteral("Kestrova - Programming down.bin..."),
                          QStringLiteral("Kestrova - Programming was completed successfully")}),
                 qPrintable(trace.titles.join(QLatin1Char('|'))));
        QCOMPARE(window->windowTitle(),
                 QStringLiteral("Kestrova - Programming was completed successfully"));
        // The bar: blank at contact, then the percentage of the blocks sent.
        QCOMPARE(trace.values.first(), 0);
        QCOMPARE(trace.values.at(1), 0); // block 2 of 256 is 0 %
        QCOMPARE(trace.values.last(), 100);
        // Sorted values mean that the bar moved forward only and was not reset between the contact
        // and the last block.
        QVERIFY(std::is_sorted(trace.values.begin(), trace.values.end()));
        QCOMPARE(bar()->Value(), 100);
        // After programming alone the caption still equals the object's name. Only a verification
        // that follows changes it to "100%", as verification() checks.
        QCOMPARE(bar()->Caption(), QStringLiteral("PercentBar1"));
        // Makes the check below mean something, because all_of is also true for an empty list.
        QVERIFY(trace.programming.size() > 2);
        QVERIFY(std::all_of(trace.programming.begin(), trace.programming.end(),
                            [](const QString& v) { return v == QLatin1String("Yes"); }));
        // A programming transfer cannot be cancelled or closed once it began.
        QVERIFY(!trace.quitEnabled.contains(true));
        QVERIFY(!trace.closeRefused.contains(false));

        const QString display = window->displayText();
        QVERIFY2(display.contains(speedLine + QStringLiteral("\r\n")), qPrintable(display));
        QVERIFY(display.contains(QStringLiteral("\r\nStart time: ")));
        QVERIFY(display.contains(ProgrammingDone + QStringLiteral("\r\n")));
        QVERIFY(display.endsWith(QStringLiteral("\r\n")));
        // The cursor stands at the end so that the newest line stays in view. The position is
        // compared with the widget's own text and not with displayText(), whose line ends take two
        // characters instead of one.
        QCOMPARE(child<QPlainTextEdit>("txtDisplay")->textCursor().position(),
                 child<QPlainTextEdit>("txtDisplay")->toPlainText().size());
        QVERIFY(!child<QLabel>("lblTiming")->isVisibleTo(window.get()));
        checkIdle();
        QVERIFY(flashingAtEnd);
        // The run ended in front of the operator: no call for attention, no notification.
        auto* watchedWindow = static_cast<WatchedWindow*>(window.get());
        QCOMPARE(watchedWindow->attentionRequests, 0);
        QVERIFY(watchedWindow->notifications.isEmpty());
        // The launcher showed the progress while the blocks went, and hides it at the end.
        QVERIFY(!watchedWindow->launcherShown.isEmpty());
        QVERIFY(std::is_sorted(watchedWindow->launcherShown.cbegin(),
                               watchedWindow->launcherShown.cend()));
        // The last fraction shown is the complete one, and the launcher is told to hide exactly
        // once. Hiding earlier or repeatedly would make the progress flicker or vanish during the
        // transfer.
        QCOMPARE(watchedWindow->launcherShown.last(), 1.0);
        QCOMPARE(watchedWindow->launcherHidden, 1);
        // A successful run puts its file at the top of the recent files, remembers its folder for
        // the next dialog and renames the first menu entry at once, without a restart.
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")), file);
        QCOMPARE(iniValue(Settings::PathSection, Settings::LastPathKey), dir.path());
        QCOMPARE(child<QAction>("mnuFileMRF1")->text(), QStringLiteral("&1 ") + file);
        QVERIFY(child<QAction>("mnuFileCopy")->isEnabled());
        child<QAction>("mnuFileCopy")->trigger();
        QVERIFY(QApplication::clipboard()->text().startsWith(QStringLiteral("down.bin    ")));
        // No verification was asked for.
        QVERIFY(dialogs->messages().isEmpty());
        QVERIFY(window->isVisible());
    }

    // The unit holds 1048576 bytes, far more than the chosen chip size covers. Comparing with the
    // first 65536 bytes proves that the size picked in the dialog, and not the unit's memory,
    // decides how much is read.
    void uploadEndToEnd() {
        UnitSimConfig config;
        config.memory = ImageBuilder(1048576).pattern(11).bytes();
        start(config);
        showWindow();
        const QString file = dir.filePath(QStringLiteral("up.bin"));
        dialogs->saveAnswer = file;
        answerChipSize(0);
        child<QPushButton>("cmdUpload")->click();
        QVERIFY(runEnds());

        QCOMPARE(dialogs->calls.first().kind, QStringLiteral("save"));
        QCOMPARE(dialogs->calls.first().title, QStringLiteral("Save As Kestrova File"));
        QCOMPARE(readAll(file), config.memory.left(65536)); // 1 Mbit reads 256 blocks
        // The choice in the dialog is stored as the index of its option and not as a number of
        // bits or bytes.
        QCOMPARE(iniValue(Settings::ChipSelectSection, Settings::UploadChipSizeKey),
                 QStringLiteral("0"));
        QVERIFY2(inOrder(trace.statuses,
                         {Waiting, QStringLiteral("Getting ready to upload data..."),
                          QStringLiteral("Reading block 2 of 256 blocks"),
                          QStringLiteral("Reading block 256 of 256 blocks"), UploadDone}),
                 qPrintable(trace.statuses.join(QLatin1Char('|'))));
        QVERIFY2(inOrder(trace.titles,
                         {QStringLiteral("Kestrova - Uploading up.bin..."),
                          QStringLiteral("Kestrova - Uploading was completed successfully")}),
                 qPrintable(trace.titles.join(QLatin1Char('|'))));
        // The key reads "Yes" during an Upload too. It tells that a transfer is going on, whatever
        // its direction.
        QVERIFY(!trace.programming.isEmpty() && trace.programming.first() == QStringLiteral("Yes"));
        // An upload can be cancelled all along.
        QVERIFY(!trace.quitEnabled.contains(false));
        QVERIFY(!trace.closeRefused.contains(true));
        QVERIFY(window->displayText().contains(UploadDone + QStringLiteral("\r\n")));
        QCOMPARE(trace.values.first(), 0);
        QCOMPARE(trace.values.last(), 100);
        QVERIFY(std::is_sorted(trace.values.begin(), trace.values.end()));
        QCOMPARE(bar()->Caption(), QStringLiteral("PercentBar1"));
        // The new file's information is shown.
        QVERIFY(!child<QLabel>("lblChecksum")->text().isEmpty());
        QVERIFY(child<QAction>("mnuFileCopy")->isEnabled());
        checkIdle();
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")), file);
    }

    // The chip size is asked before the file name, so cancelling it must leave no trace of the
    // later steps. The run is over when the click returns, which is why there is no runEnds()
    // here.
    void uploadChipSizeCancelledEndsRun() {
        start();
        showWindow();
        QTimer::singleShot(0, this, [] {
            QApplication::activeModalWidget()
                ->findChild<QPushButton*>(QStringLiteral("cmdCancel"))
                ->click();
        });
        child<QPushButton>("cmdUpload")->click();
        QVERIFY(dialogs->calls.isEmpty()); // no save dialog
        QVERIFY(sim->received().isEmpty());
        QCOMPARE(status(), QStringLiteral("Ready on COM1 (57600bps)."));
    }

    // `fault` names what goes wrong after programming and is acted on in the test body; an empty
    // one leaves everything as it is. `asked` tells whether the question box is expected, and
    // `result` is the exact text the window must hold in the end, empty when no check took place.
    void verification_data() {
        QTest::addColumn<QString>("verify");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("result");
        QTest::newRow("accepted, identical")
            << "1" << 65536 << QMessageBox::Yes << "" << true << "Verifying was successfully.";
        QTest::newRow("declined") << "1" << 65536 << QMessageBox::No << "" << true << "";
        QTest::newRow("not enabled") << "0" << 65536 << QMessageBox::Yes << "" << false << "";
        // The setting is compared as a whole text, so a trailing space already switches the
        // verification off.
        QTest::newRow("enabled only by exactly 1")
            << "1 " << 65536 << QMessageBox::Yes << "" << false << "";
        QTest::newRow("five bytes differ") << "1" << 65536 << QMessageBox::Yes << "differ" << true
                                           << "Verifying error: 5 bytes are different.";
        // 1000 bytes go out as 4 blocks; the read-back of 1024 bytes differs in length.
        // Sent with its length in bytes 4 to 7; read back in 274 whole blocks.
        QTest::newRow("tagged image, length not a whole block")
            << "1" << 70000 << QMessageBox::Yes << "" << true << "Verifying was successfully.";
        // The image file grew on disk while the unit was read back.
        QTest::newRow("size mismatch") << "1" << 65536 << QMessageBox::Yes << "grow" << true
                                       << "Verifying error: File size mismatched.";
        QTest::newRow("cancelled")
            << "1" << 65536 << QMessageBox::Yes << "cancel" << true << "Verifying was canceled.";
        // A read-back that breaks off is a verification that failed, for the read-back's reason.
        QTest::newRow("read-back fails") << "1" << 65536 << QMessageBox::Yes << "fail" << true
                                         << "Verifying error: Transmitting error.";
        // A read-back file that cannot be written: the reason is the file's, not the line's.
        QTest::newRow("read-back file cannot be written")
            << "1" << 65536 << QMessageBox::Yes << "file" << true
            << "Verifying error: the read-back file cannot be written (File too large).";
    }
    // One body serves all rows: program the image, change the unit, the file or the file size
    // limit while the question is on the screen, let the read-back run, and then compare every
    // place where the result is told: window, message boxes, display and log.
    void verification() {
        QFETCH(QString, verify);
        QFETCH(int, imageSize);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, fault);
        QFETCH(bool, asked);
        QFETCH(QString, result);
        QByteArray image = ImageBuilder::family1Image(imageSize, 21);
        // The size selects the image: 65536 bytes give an untagged one, any other size a tagged
        // one. 70000 bytes need 274 blocks of 256, which is 70144 bytes, so the end of the last
        // block is not part of the file and must not count as a difference.
        if (imageSize != 65536)
            image = ImageBuilder::kind4Image(imageSize, "C0DE0149", 21);
        const QString file = writeImage(QStringLiteral("verify.bin"), image);
        UnitSimConfig unit;
        unit.idByte = 0x49; // the unit that takes the tagged images
        start(unit);
        WriteIni(Settings::OptionsSection, Settings::VerifyKey, verify);
        showWindow();
        dialogs->openAnswer = file;
        dialogs->questionAnswer = answer;
        bool displayAtQuestion = false;
        QString displayBefore;
        // Files may not grow beyond a few blocks from the read-back on (the log entry fits).
        std::unique_ptr<FileSizeLimit> limit;
        // Runs when the question box comes up, which is after the programming and before the
        // read-back. That makes it the right moment to bring in a fault that must hit the
        // verification alone. Other boxes, such as the one that names a failure, are passed over.
        dialogs->onMessage = [&](const ScriptedDialogs::Call& call) {
            if (call.title != QLatin1String("Verification"))
                return;
            displayBefore = window->displayText();
            displayAtQuestion = true;
            // The limit stays below the 65536 bytes of the read-back, so writing that file fails
            // part of the way. It is set only now because the image and the programming had to go
            // through first, and it holds until the test function returns.
            if (fault == QLatin1String("file"))
                limit = std::make_unique<FileSizeLimit>(16 * 1024);
            // The unit's memory changes before it is read back.
            UnitSimConfig config = sim->config();
            // Starts from what the unit holds after the programming, so that the bytes changed
            // below are the only differences to the image.
            config.memory = sim->memory();
            // Inverting a byte is certain to change it whatever its value is. The five positions
            // are spread from the second block to the very last byte of the image at 0xFFFF, so a
            // comparison that stops early would count too few.
            if (fault == QLatin1String("differ")) {
                for (int i : {0x100, 0x2000, 0x5001, 0x8000, 0xFFFF})
                    config.memory[i] = char(~config.memory[i]);
            }
            // Set only after the programming has ended; from the start it would have broken off
            // the programming itself at its third block.
            if (fault == QLatin1String("fail"))
                config.failAtBlock = 3;
            sim->setConfig(config);
        };
        int verifyBlocks = 0;
        // Programming and read-back send the same kind of events, and the Verifying flag tells
        // them apart. Without it the fault for block 3 would strike during the programming.
        during = [&](const QString& event) {
            if (!window->Verifying || !event.startsWith(QLatin1String("progress:")))
                return;
            ++verifyBlocks;
            // Unlike the programming, the read-back can be cancelled while its blocks are moving,
            // so the click is accepted here.
            if (fault == QLatin1String("cancel") && event == QLatin1String("progress:3"))
                clickQuit();
            // Ten bytes are added while the read-back is under way. The file then has 65546 bytes
            // against 65536 read, and the length is reported instead of the contents.
            if (fault == QLatin1String("grow") && event == QLatin1String("progress:3")) {
                QFile grown(file);
                QVERIFY(grown.open(QIODevice::Append));
                grown.write(QByteArray(10, 'x'));
            }
        };
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());

        const auto boxes = dialogs->messages();
        QVERIFY2((!boxes.isEmpty() && boxes[0].title == QLatin1String("Verification")) == asked,
                 qPrintable(window->displayText()));
        if (asked) {
            QCOMPARE(boxes[0].text,
                     QStringLiteral("Do you want to verify the last programming?\t"));
            QCOMPARE(boxes[0].icon, QMessageBox::Information);
            QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        }
        QCOMPARE(window->VerifyResult, result);
        const bool accepted = asked && answer == QMessageBox::Yes;
        // The flag is not cleared when the run ends: it still tells that the last run included a
        // verification. It is false if the question was declined or not asked.
        QCOMPARE(window->Verifying, accepted);
        // The read-back is only a helper file. It has to be gone after success, difference, cancel
        // and write error alike.
        QVERIFY(!QFileInfo::exists(frmMain::verifyFilePath()));
        // A check that found differences, or could not be made, is what the window tells;
        // otherwise (a success, a cancel, no check) the programming's success is shown again.
        const QString failure =
            result.startsWith(QLatin1String("Verifying error: ")) ? result : QString();
        const QString shown = failure.isEmpty() ? ProgrammingDone : failure;
        QCOMPARE(status(), shown);
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - ") + shown.chopped(1));
        checkIdle();
        // Without a verification nothing may be added to the display after the question. If the
        // question was not asked, there is no earlier text to compare with.
        if (!accepted) {
            QVERIFY(!displayAtQuestion || window->displayText() == displayBefore);
            return;
        }
        // A cancelled verification falls into this branch too. The programming did succeed, so the
        // bar shows it complete and no second box appears.
        if (failure.isEmpty()) {
            QCOMPARE(bar()->Caption(), QStringLiteral("100%"));
            QCOMPARE(bar()->Value(), 100);
            QCOMPARE(boxes.size(), 1);
        } else {
            // The bar keeps its value without the success look, and a box names the result.
            QCOMPARE(bar()->BackColor(), bar()->ForeColor());
            // The first box is the question and the second one names the failure.
            QCOMPARE(boxes.size(), 2);
            QCOMPARE(boxes[1].title, QStringLiteral("Verifying Error"));
            QCOMPARE(boxes[1].icon, QMessageBox::Warning);
            QCOMPARE(boxes[1].text, failure);
        }
        QVERIFY(verifyBlocks > 0);
        // The log entry carries the result.
        const QString log =
            QString::fromUtf8(readAll(AppPaths::programFolder() + QStringLiteral("/Kestrova.log")));
        QVERIFY2(log.contains(file), qPrintable(log));
        // A check that found differences is the entry's status, as it is the window's; the
        // entry then has no line of a successful run.
        if (result.startsWith(QLatin1String("Verifying error: "))) {
            QVERIFY2(log.contains(QStringLiteral("Status: ") + result + QStringLiteral("\r\n")),
                     qPrintable(log));
            QVERIFY2(!log.contains(QStringLiteral("Verification: ")), qPrintable(log));
        } else if (!result.isEmpty()) {
            QVERIFY2(
                log.contains(QStringLiteral("Verification: ") + result + QStringLiteral("\r\n")),
                qPrintable(log));
        }
        // The display only grows, so cutting off what stood there at the question leaves the lines
        // of the verification. They are compared exactly, which also rules out an additional
        // message about a communication error.
        const QString added = window->displayText().mid(displayBefore.size());
        QString expected =
            QStringLiteral(" \r\nPlease power off, then power on the unit. Waiting...\r\n"
                           "Verifying...Please wait.\r\n");
        if (!result.isEmpty())
            expected += result + QStringLiteral("\r\n");
        QCOMPARE(added, expected);
        // A failed read-back is not a transmitting error of the programming.
        for (const auto& box : dialogs->messages())
            QVERIFY(box.title != QLatin1String("Transmitting Error"));
    }

    // A run that ended in the background is told on the desktop; after a verification, by the
    // verification's result (the status line shows the programming's success again), and a
    // failure as critical.
    void verificationNotification_data() {
        QTest::addColumn<bool>("differ");
        QTest::addColumn<QString>("notification");
        QTest::newRow("verified") << false << "Kestrova|Verifying was successfully.";
        QTest::newRow("differences")
            << true << "Kestrova|Verifying error: 1 bytes are different.|critical";
    }
    // A second window takes the activation away before the run begins, so the run ends with the
    // main window in the background, which is the case in which the desktop is notified.
    void verificationNotification() {
        QFETCH(bool, differ);
        const QString file =
            writeImage(QStringLiteral("notify.bin"), ImageBuilder::family1Image(65536, 23));
        start({});
        WriteIni(Settings::OptionsSection, Settings::VerifyKey, QStringLiteral("1"));
        showWindow();
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        dialogs->openAnswer = file;
        dialogs->questionAnswer = QMessageBox::Yes;
        dialogs->onMessage = [&](const ScriptedDialogs::Call& call) {
            if (call.title != QLatin1String("Verification") || !differ)
                return;
            UnitSimConfig config = sim->config();
            config.memory = sim->memory();
            // One byte is inverted, which gives the "1 bytes" of the expected text.
            config.memory[0x2000] = char(~config.memory[0x2000]);
            sim->setConfig(config);
        };
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());
        auto* watched = static_cast<WatchedWindow*>(window.get());
        // value(0) gives an empty text if there was no notification, so the comparison fails with
        // a readable message instead of ending the program. The check below makes sure that the
        // programming did not send a notification of its own before the verification's.
        QTEST(watched->notifications.value(0), "notification");
        QCOMPARE(watched->notifications.size(), 1);
    }

    void verificationReadsEveryBlockSent() {
        // 70,000 bytes go out as 274 blocks, the last one partly filled; all are read back.
        const QString file =
            writeImage(QStringLiteral("small.bin"), ImageBuilder::kind4Image(70000, "C0DE0149", 3));
        UnitSimConfig unit;
        unit.idByte = 0x49;
        start(unit);
        WriteIni(Settings::OptionsSection, Settings::VerifyKey, QStringLiteral("1"));
        showWindow();
        dialogs->openAnswer = file;
        dialogs->questionAnswer = QMessageBox::Yes;
        // Collected apart from the trace because only the statuses of the read-back matter here.
        // The number 274 comes from 70000 / 256 = 273.4, rounded up.
        QStringList verifyStatuses;
        during = [&](const QString&) {
            if (window->Verifying)
                verifyStatuses << status();
        };
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());
        QVERIFY2(verifyStatuses.contains(QStringLiteral("Verifying block 274 of 274 blocks")),
                 qPrintable(verifyStatuses.join(QLatin1Char('|'))));
    }

    void cancelWhileWaiting_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("cancelText");
        QTest::newRow("download") << 2 << "Programming was canceled.";
        QTest::newRow("upload") << 1 << "Uploading was canceled.";
    }
    // The unit stays silent, so the run remains in its waiting stage until the test cancels it.
    // Verification is switched on to show that a cancelled Download does not offer it.
    void cancelWhileWaiting() {
        QFETCH(int, mode);
        QFETCH(QString, cancelText);
        UnitSimConfig config;
        config.neverAnswer = true;
        const QString image =
            writeImage(QStringLiteral("wait.bin"), ImageBuilder::family1Image(65536, 2));
        const QString upload = dir.filePath(QStringLiteral("wait-up.bin"));
        start(config);
        WriteIni(Settings::OptionsSection, Settings::VerifyKey, QStringLiteral("1"));
        // A known first entry makes both outcomes visible: after a cancelled Download it is
        // replaced by the image, after a cancelled Upload it is still there.
        WriteIni(Settings::LastOpenFileSection, QStringLiteral("1"),
                 dir.filePath(QStringLiteral("other.bin")));
        showWindow();
        dialogs->openAnswer = image;
        dialogs->saveAnswer = upload;
        // The status line blinks while the unit is awaited, by painting: the label stays
        // shown, so assistive tools see a steady line.
        QList<bool> shown;
        connect(child<QTimer>("tmrStatus"), &QTimer::timeout, window.get(), [&] {
            auto* line = child<StatusLabel>("lblStatus");
            QVERIFY(line->isVisibleTo(window.get()));
            shown << !line->blinkOff();
        });
        bool cancelled = false;
        // Cancels only when the line has been seen both drawn and blanked and the countdown is
        // showing, so the blinking is proven before the run ends. The flag keeps the hook from
        // clicking again, when the button would already mean Quit.
        during = [&](const QString& event) {
            if (!cancelled && shown.contains(true) && shown.contains(false) &&
                event.startsWith(QLatin1String("timing:Timeout: "))) {
                cancelled = true;
                QCOMPARE(child<QPushButton>("cmdQuit")->text(), QStringLiteral("&Cancel"));
                clickQuit();
                // The button changes back within the click, before the engine has stopped. Until
                // the run has ended, only CancelRequested shows that a cancel is pending, and the
                // run's end clears it again.
                QCOMPARE(child<QPushButton>("cmdQuit")->text(), QStringLiteral("&Quit"));
                QVERIFY(window->CancelRequested);
            }
        };
        if (mode == 1) {
            answerChipSize(0);
            child<QPushButton>("cmdUpload")->click();
        } else {
            child<QPushButton>("cmdDownload")->click();
        }
        QVERIFY(runEnds());
        QVERIFY(cancelled);
        QVERIFY(child<QLabel>("lblStatus")->isVisibleTo(window.get()));
        // The cancel may fall into a blanked phase of the blinking. The end of the run must switch
        // the text on again, otherwise the outcome would be set but not drawn.
        QVERIFY(!child<StatusLabel>("lblStatus")->blinkOff());
        QVERIFY(!child<QTimer>("tmrStatus")->isActive());
        QCOMPARE(status(), cancelText);
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - ") + cancelText.chopped(1));
        QVERIFY(!window->CancelRequested);
        QVERIFY(dialogs->messages().isEmpty()); // no verification offered
        QVERIFY(!QFileInfo::exists(upload));
        checkIdle();
        // A cancelled Download still moves its file to the top; a cancelled Upload is not
        // listed.
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")),
                 mode == 2 ? image : dir.filePath(QStringLiteral("other.bin")));
        QVERIFY2(inOrder(trace.statuses, {Waiting, cancelText}),
                 qPrintable(trace.statuses.join(QLatin1Char('|'))));
    }

    void noAnswerTimesOut_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("download keeps its file") << 2;
        QTest::newRow("upload file is deleted") << 1;
    }
    // fastEngine(1) allows one second for the answer, which is the number in the expected
    // countdown "Timeout: 1 seconds". In mode 2 the image must come through unchanged; in mode 1
    // no file may remain.
    void noAnswerTimesOut() {
        QFETCH(int, mode);
        UnitSimConfig config;
        config.neverAnswer = true;
        const QString image =
            writeImage(QStringLiteral("t.bin"), ImageBuilder::family1Image(65536, 4));
        const QString upload = dir.filePath(QStringLiteral("t-up.bin"));
        start(config, {}, fastEngine(1));
        showWindow();
        dialogs->openAnswer = image;
        dialogs->saveAnswer = upload;
        QStringList timings;
        // Reads the label and not the text of the event, so it proves that the window passes the
        // countdown on to the operator.
        during = [&](const QString& event) {
            if (event.startsWith(QLatin1String("timing:")))
                timings << child<QLabel>("lblTiming")->text();
        };
        if (mode == 1) {
            answerChipSize(2);
            child<QPushButton>("cmdUpload")->click();
        } else {
            child<QPushButton>("cmdDownload")->click();
        }
        QVERIFY(runEnds());
        QCOMPARE(status(), QStringLiteral("Timeout."));
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - Timeout"));
        QVERIFY(timings.contains(QStringLiteral("Timeout: 1 seconds")));
        QVERIFY(window->displayText().endsWith(
            QStringLiteral("No response from the unit.\r\nTimeout.\r\n")));
        QCOMPARE(QFileInfo::exists(upload), false);
        QCOMPARE(readAll(image), ImageBuilder::family1Image(65536, 4));
        // A failed run is listed all the same, an upload's missing file included.
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")),
                 mode == 1 ? upload : image);
        checkIdle();
    }

    // The unit fails at its fifth block, so the contact has succeeded and the error belongs to the
    // transfer itself. It is reported in the status, the title and exactly one box, and the bar is
    // blanked as well.
    void transmittingErrorIsReported() {
        UnitSimConfig config;
        config.failAtBlock = 5;
        const QString image =
            writeImage(QStringLiteral("tx.bin"), ImageBuilder::family1Image(65536, 8));
        start(config);
        showWindow();
        dialogs->openAnswer = image;
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());
        QCOMPARE(status(), QStringLiteral("Transmitting error."));
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - Transmitting error"));
        const auto boxes = dialogs->messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Transmitting Error"));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(boxes[0].text, QStringLiteral("There is a communication error.        \r\n"
                                               "Check the serial cable and try again."));
        // The bar is blanked: both colours are the window's background.
        QCOMPARE(bar()->BackColor(), bar()->ForeColor());
        checkIdle();
    }

    // A log entry that cannot be written (the log cannot grow past a file size limit) is said
    // once the run's last steps come: after the status line's own text and as the display's
    // last line. How the run ended stays as it was.
    void lostLogEntryIsSaid_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("programmed") << false;
        QTest::newRow("transmitting error") << true;
    }
    // The log is filled up to the size limit beforehand, so adding even one byte to it fails. The
    // settings file stays far smaller and can still be written under the same limit.
    void lostLogEntryIsSaid() {
        QFETCH(bool, fails);
        UnitSimConfig config;
        config.failAtBlock = fails ? 5 : -1;
        const QString image =
            writeImage(QStringLiteral("lost.bin"), ImageBuilder::family1Image(65536, 9));
        const QString logPath = AppPaths::programFolder() + QStringLiteral("/Kestrova.log");
        QByteArray old = crlfLines({QStringLiteral("/srv/old.bin"), QStringLiteral("Status: x")});
        // Fills the file to exactly 8192 bytes: what is there already, then the padding, then two
        // bytes for the line end. The log so ends with a complete line.
        old += QByteArray(8192 - old.size() - 2, 'x') + "\r\n";
        QVERIFY(writeFile(logPath, old));
        start(config);
        showWindow();
        dialogs->openAnswer = image;
        // Has to come after the image was written, as that is 65536 bytes long and would not fit
        // under the limit.
        FileSizeLimit limit(old.size());
        QVERIFY(limit.active);
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());

        const QString outcome = fails ? QStringLiteral("Transmitting error.") : ProgrammingDone;
        const QString notice = QStringLiteral("Activity log not written: File too large.");
        QCOMPARE(status(), outcome + QLatin1Char(' ') + notice);
        // The title tells only how the run ended. The notice about the log is added to the status
        // line and the display and not to the title.
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - ") + outcome.chopped(1));
        QVERIFY2(window->displayText().endsWith(notice + QStringLiteral("\r\n")),
                 qPrintable(window->displayText()));
        // The box of a failed run came first, as the last steps follow it.
        QCOMPARE(dialogs->messages().size(), fails ? 1 : 0);
        QCOMPARE(readAll(logPath), old);
        checkIdle();
    }

    void rejectedFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("displayText");
        QTest::newRow("unknown signature") << "signature"
                                           << "Invalid file format."
                                           << "Invalid file format.";
        QTest::newRow("cannot be read") << "folder"
                                        << "File is not supported."
                                        << "File is not supported.\r\n";
        // Refused before anything opens it: opening a FIFO without a writer blocks.
        const QString fifoText = QStringLiteral("Error: Cannot access to ") +
                                 dir.filePath(QStringLiteral("bad-fifo.bin")) +
                                 QStringLiteral(" (Not a regular file).");
        QTest::newRow("FIFO") << "fifo" << fifoText << fifoText + QStringLiteral("\r\n");
    }
    // The file is refused within the click, so no run begins and the checks can follow directly.
    // Nothing may have gone to the unit, the recent files or the log, and OperationFile has to be
    // empty again.
    void rejectedFile() {
        QFETCH(QString, kind);
        QString file = dir.filePath(QStringLiteral("bad-folder.bin"));
        if (kind == QLatin1String("signature")) {
            file = writeImage(QStringLiteral("bad.bin"),
                              ImageBuilder(1000).pattern(1).signature("12345678").bytes());
        } else if (kind == QLatin1String("fifo")) {
            file = dir.filePath(QStringLiteral("bad-fifo.bin"));
            if (!QFileInfo::exists(file))
                QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bad-folder.bin")));
        }
        start();
        showWindow();
        dialogs->openAnswer = file;
        child<QPushButton>("cmdDownload")->click();
        QTEST(status(), "statusText");
        QTEST(window->displayText(), "displayText");
        QVERIFY(sim->received().isEmpty()); // no engine run
        QVERIFY(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")).isEmpty());
        QVERIFY(!QFileInfo::exists(AppPaths::programFolder() + QStringLiteral("/Kestrova.log")));
        QVERIFY(window->OperationFile.isEmpty());
        checkIdle();
    }

    void runEndedByEngineCheckShowsReason() {
        // Accepted as an image, but of a length the engine does not program.
        const QString file =
            writeImage(QStringLiteral("short.bin"),
                       ImageBuilder(1000).pattern(4).signature("02009E02").bytes());
        start();
        showWindow();
        dialogs->openAnswer = file;
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());
        QCOMPARE(window->displayText(), QStringLiteral("Error: Invalid file size.\r\n"));
        QCOMPARE(status(), QStringLiteral("Error: Invalid file size."));
        // The length is checked before the first byte goes out, so the unit has not noticed
        // anything of the run.
        QVERIFY(sim->received().isEmpty());
        checkIdle();
    }

    void cancelledOpenDialog() {
        start();
        showWindow();
        // A foreign title makes it visible that cancelling sets the title back; with the normal
        // one the comparison would hold even if nothing was done.
        window->setWindowTitle(QStringLiteral("something else"));
        child<QPushButton>("cmdDownload")->click();
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova"));
        QCOMPARE(status(), QStringLiteral("Ready on COM1 (57600bps)."));
        QVERIFY(window->displayText().isEmpty());
        QVERIFY(!window->StartedByUser);
        QVERIFY(sim->received().isEmpty());
        checkIdle();
    }

    // The two rows fail at different points. A missing device is a port problem and leads on to
    // the port settings; /dev/null can be opened but is no terminal, which gives a plain error box
    // without that offer.
    void portCannotBeOpened_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("display");
        QTest::newRow("missing device") << "/nonexistent/tty"
                                        << "CommPort Error"
                                        << "CommPort is not available.\r\n";
        QTest::newRow("not a terminal") << "/dev/null"
                                        << "Error"
                                        << "";
    }
    void portCannotBeOpened() {
        QFETCH(QString, device);
        QFETCH(QString, title);
        start({}, device);
        showWindow();
        QString shownDialog;
        // With an interval of zero it fires on each pass of the event loop, also inside the loop
        // of a modal dialog that the click opens. Without it the port settings dialog would stay
        // open and the click would not return.
        QTimer closer; // lives only as long as this test
        closer.setInterval(0);
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shownDialog = QString::fromLatin1(dialog->metaObject()->className());
                dialog->reject();
            }
        });
        closer.start();
        child<QPushButton>("cmdDownload")->click(); // the open dialog is cancelled
        closer.stop();
        // A port error offers the port settings, so another port can be chosen.
        QCOMPARE(shownDialog, title == QLatin1String("CommPort Error")
                                  ? QStringLiteral("frmCOMPortSetting")
                                  : QString());
        const auto boxes = dialogs->messages();
        // Exactly one box, although the run goes on to the open dialog: the port problem is told
        // once and not again when the file is chosen.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, title);
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        const QString errorText = window->commPort()->errorText();
        QVERIFY(errorText.isEmpty()); // cleared after the check
        if (title == QLatin1String("CommPort Error")) {
            QVERIFY2(boxes[0].text.startsWith(QStringLiteral("COM1 is not available. ")),
                     qPrintable(boxes[0].text));
            QVERIFY(boxes[0].text.contains(device));
            QVERIFY(boxes[0].text.endsWith(
                QStringLiteral("\r\nPlease try to select another CommPort.")));
        } else {
            QVERIFY(boxes[0].text.endsWith(QStringLiteral("\r\n")));
            QVERIFY(boxes[0].text.contains(device));
        }
        QTEST(window->displayText(), "display");
        // The check does not end the run: the file is still asked for.
        QCOMPARE(dialogs->calls.last().kind, QStringLiteral("open"));
        QVERIFY(!window->commPort()->portOpen());
    }

    // The limit of three seconds gives the countdown titles "Kestrova - 3" and "Kestrova - 2". The
    // run is cancelled once the second one has been seen, so it ends by the cancel and not by a
    // timeout.
    void backgroundTitle() {
        UnitSimConfig config;
        config.neverAnswer = true;
        const QString image =
            writeImage(QStringLiteral("bg.bin"), ImageBuilder::family1Image(65536, 6));
        start(config, {}, fastEngine(3));
        showWindow();
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        dialogs->openAnswer = image;
        QStringList titles;
        bool cancelled = false;
        // Connected after the window's own handler, so the title already shows the value of this
        // tick.
        connect(child<QTimer>("tmrTimeOut"), &QTimer::timeout, window.get(), [&] {
            titles << window->windowTitle();
            // Cancel once the background title has shown the countdown.
            if (!cancelled && titles.contains(QStringLiteral("Kestrova - 2"))) {
                cancelled = true;
                clickQuit();
            }
        });
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());
        QVERIFY(cancelled);
        QVERIFY2(titles.contains(QStringLiteral("Kestrova - 3")),
                 qPrintable(titles.join(QLatin1Char('|'))));
        // The run ended in the background: the title shows its outcome and the window asks
        // for attention until the operator comes back.
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - Programming was canceled"));
        QVERIFY(child<QTimer>("tmrFlashWindow")->isActive());
        auto* watched = static_cast<WatchedWindow*>(window.get());
        QVERIFY(watched->attentionRequests > 0); // as the run ended, before any tick
        QCOMPARE(watched->notifications,
                 QStringList{QStringLiteral("Kestrova|Programming was canceled.")});
        // One request has come at the end of the run, so a second one proves that the timer
        // repeats it while the window stays in the background. Activating the window stops the
        // timer, and the title with the outcome remains.
        QTRY_VERIFY(watched->attentionRequests > 1);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(!child<QTimer>("tmrFlashWindow")->isActive());
        QCOMPARE(window->windowTitle(), QStringLiteral("Kestrova - Programming was canceled"));
    }

    // Goes through the states one tick at a time. Phase 0 sees the plain title in front and
    // activates the other window, phase 1 sees the countdown title and comes back, phase 2 waits
    // until the window is active and takes the title. Each change needs the event loop, so no two
    // can share a tick.
    void backgroundTitleRestoredWhenBack() {
        UnitSimConfig config;
        config.neverAnswer = true;
        const QString image =
            writeImage(QStringLiteral("bg2.bin"), ImageBuilder::family1Image(65536, 6));
        start(config, {}, fastEngine(3));
        showWindow();
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        dialogs->openAnswer = image;
        int phase = 0;
        QString titleBack;
        connect(child<QTimer>("tmrTimeOut"), &QTimer::timeout, window.get(), [&] {
            if (phase == 0 && window->windowTitle() == QLatin1String("Kestrova")) {
                phase = 1;
                other.activateWindow();
            } else if (phase == 1 &&
                       window->windowTitle().startsWith(QStringLiteral("Kestrova - "))) {
                phase = 2;
                window->activateWindow();
            } else if (phase == 2 && window->isActiveWindow()) {
                phase = 3;
                titleBack = window->windowTitle();
                clickQuit();
            }
        });
        child<QPushButton>("cmdDownload")->click();
        QVERIFY(runEnds());
        QCOMPARE(phase, 3);
        QCOMPARE(titleBack, QStringLiteral("Kestrova"));
    }

    void shiftSCancels_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("finalStatus");
        QTest::newRow("programming") << 2 << "Programming was canceled.";
        QTest::newRow("upload: ignored") << 1 << "Uploading was completed successfully.";
    }
    // The key works during the transfer, when the Cancel button of a Download is disabled. In an
    // Upload the same key presses must have no effect, so that run ends in success.
    void shiftSCancels() {
        QFETCH(int, mode);
        const QString image =
            writeImage(QStringLiteral("s.bin"), ImageBuilder::family1Image(65536, 5));
        UnitSimConfig config;
        config.blockDelayMs = 1;
        start(config);
        showWindow();
        dialogs->openAnswer = image;
        dialogs->saveAnswer = dir.filePath(QStringLiteral("s-up.bin"));
        bool pressed = false;
        during = [&](const QString& event) {
            if (!pressed && event == QLatin1String("progress:10")) {
                pressed = true;
                // Sent to the display because that is where the keys are handled. The delay of one
                // millisecond per block leaves the engine time to notice the key long before block
                // 256.
                QTest::keyClick(child<QPlainTextEdit>("txtDisplay"), Qt::Key_S, Qt::ShiftModifier);
                QTest::keyClick(child<QPlainTextEdit>("txtDisplay"), Qt::Key_S);
            }
        };
        if (mode == 1) {
            answerChipSize(0);
            child<QPushButton>("cmdUpload")->click();
        } else {
            child<QPushButton>("cmdDownload")->click();
        }
        QVERIFY(runEnds());
        QVERIFY(pressed);
        QTEST(status(), "finalStatus");
        // The key does not touch the button or the driver's cancel flag.
        QVERIFY(!window->CancelRequested);
        checkIdle();
    }

    // The run is begun by startUp() itself. The relative name is resolved against the current
    // folder, which is changed for the run and put back afterwards, because it belongs to the
    // whole process and so to the later tests too.
    void commandLineDownload() {
        const QByteArray image = ImageBuilder::family1Image(65536, 12);
        const QString file = writeImage(QStringLiteral("cmd.bin"), image);
        start();
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        window->startUp(QStringLiteral("cmd.bin")); // relative to the current folder
        QVERIFY(runEnds());
        QDir::setCurrent(before);
        QVERIFY(dialogs->calls.isEmpty()); // no open dialog
        QVERIFY(sim->memory().startsWith(image));
        QCOMPARE(status(), ProgrammingDone);
        // The window keeps the canonical path, so the name stays valid after the current folder
        // has changed, and a temporary folder reached through a symbolic link compares equal.
        QCOMPARE(window->OperationFile, QFileInfo(file).canonicalFilePath());
        QCOMPARE(child<QAction>("mnuFileMRF1")->text(),
                 QStringLiteral("&1 ") + QFileInfo(file).canonicalFilePath());
        checkIdle();

        // Started by the user afterwards, the open dialog is used again.
        child<QPushButton>("cmdDownload")->click();
        // The name from the command line serves one run only. The click asks for a file again and
        // offers the folder of the last one.
        QCOMPARE(dialogs->calls.size(), 1);
        QCOMPARE(dialogs->calls.first().kind, QStringLiteral("open"));
        QCOMPARE(dialogs->calls.first().folder, QFileInfo(file).canonicalPath());
    }

    // A name that leads nowhere is passed over without a box or an error text, and the window
    // comes up as if no name had been given.
    void commandLineMissingFileDoesNothing() {
        start();
        window->startUp(dir.filePath(QStringLiteral("missing/none.bin")));
        QVERIFY(dialogs->calls.isEmpty());
        QVERIFY(sim->received().isEmpty());
        QCOMPARE(status(), QStringLiteral("Ready on COM1 (57600bps)."));
        checkIdle();
    }

    // The file is listed second. After its run it must stand first with the other one moved down,
    // so the entry is moved and not listed twice. OpenFromRecent is cleared so that the next
    // Download asks for a file again.
    void recentEntryProgramsWithoutDialog() {
        const QByteArray image = ImageBuilder::family1Image(65536, 13);
        const QString file = writeImage(QStringLiteral("recent.bin"), image);
        const QString other =
            writeImage(QStringLiteral("older.bin"), ImageBuilder::family1Image(65536, 14));
        start();
        WriteIni(Settings::LastOpenFileSection, QStringLiteral("1"), other);
        WriteIni(Settings::LastOpenFileSection, QStringLiteral("2"), file);
        window->startUp();
        child<QAction>("mnuFileMRF2")->trigger();
        QVERIFY(runEnds());
        QVERIFY(dialogs->calls.isEmpty());
        QVERIFY(sim->memory().startsWith(image));
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")), file);
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("2")), other);
        QVERIFY(!window->OpenFromRecent);
    }

    // An Upload may be closed at any time. The window hides and the engine is asked to stop; the
    // run still ends in the normal way, with the status of a cancel and the key in the settings
    // back to "No".
    void closeDuringUploadStopsTheRun() {
        UnitSimConfig config;
        config.memory = ImageBuilder(1048576).pattern(2).bytes();
        config.blockDelayMs = 1;
        start(config);
        showWindow();
        const QString file = dir.filePath(QStringLiteral("closed.bin"));
        dialogs->saveAnswer = file;
        during = [&](const QString& event) {
            if (event == QLatin1String("progress:20"))
                window->close();
        };
        answerChipSize(0);
        child<QPushButton>("cmdUpload")->click();
        QVERIFY(runEnds());
        // The run stopped at once, its half-read file is gone and the window closed after.
        QVERIFY(!window->isVisible());
        QVERIFY(!window->isRunning());
        QCOMPARE(status(), QStringLiteral("Uploading was canceled."));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(iniValue(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
    }

    // kestrova-flash leaves the entry the window leaves for the same run, with its Port line.
    void commandLineWritesTheWindowsEntry_data() {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("fault");
        QTest::newRow("download") << false << QString();
        QTest::newRow("download and verify") << true << QString();
        QTest::newRow("verify, read-back fails") << true << QStringLiteral("read-back");
        QTest::newRow("transmitting error") << false << QStringLiteral("programming");
    }

    // The window and the command line tool program the same image into the same simulated unit,
    // and their log entries are compared line by line. The window goes first, and the unit is put
    // back to its first configuration before the tool starts.
    void commandLineWritesTheWindowsEntry() {
        QFETCH(bool, verify);
        QFETCH(QString, fault);
        const QString file =
            writeImage(QStringLiteral("same.bin"), ImageBuilder::kind4Image(70000, "C0DE0149", 8));
        UnitSimConfig unit;
        unit.idByte = 0x49;
        unit.failAtBlock = fault == QLatin1String("programming") ? 5 : -1;
        start(unit);
        WriteIni(Settings::OptionsSection, Settings::VerifyKey,
                 verify ? QStringLiteral("1") : QStringLiteral("0"));
        WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogAll);
        // The read-back fails in both runs: the unit refuses its third block.
        connect(sim.get(), &UnitSim::requestReceived, this, [this, fault](const QByteArray& m) {
            // The unit starts to fail only when this request arrives. The blocks of the
            // programming before it have passed by then, so it is the read-back that breaks off.
            if (fault == QLatin1String("read-back") &&
                m.startsWith(QByteArray::fromHex("FFAA09"))) {
                UnitSimConfig config = sim->config();
                config.failAtBlock = 3;
                sim->setConfig(config);
            }
        });
        const auto entry = [] {
            QStringList lines = QString::fromUtf8(readAll(AppPaths::programFolder() +
                                                          QStringLiteral("/Kestrova.log")))
                                    .split(QStringLiteral("\r\n"));
            // The log is removed after reading, so the entry of the second run stands alone and
            // the two lists start at the same line.
            QFile::remove(AppPaths::programFolder() + QStringLiteral("/Kestrova.log"));
            for (QString& line : lines) {
                // The clock texts differ between the two runs.
                for (const char* prefix : {"Flashed: ", "Elapsed time: "}) {
                    if (line.startsWith(QLatin1String(prefix)))
                        line = QLatin1String(prefix) + QLatin1Char('*');
                }
            }
            return lines;
        };

        showWindow();
        dialogs->openAnswer = file;
        dialogs->questionAnswer = QMessageBox::Yes;
        child<QPushButton>("cmdDownload")->click();
        QTRY_VERIFY(!window->isRunning());
        const QStringList fromWindow = entry();
        QVERIFY2(fromWindow.size() > 3, qPrintable(fromWindow.join(QLatin1Char('|'))));
        UnitSimConfig config = sim->config();
        // The handler above may have left the failure at block 3 switched on. Without this line
        // the second run would break off while programming and not during its read-back.
        config.failAtBlock = unit.failAtBlock;
        sim->setConfig(config);

        QProcess flash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTROVA_TEST_POLL_PAUSE_MS"), QStringLiteral("5"));
        environment.insert(QStringLiteral("KESTROVA_TEST_UNIT_WAIT_SECONDS"), QStringLiteral("5"));
        environment.insert(QStringLiteral("KESTROVA_TEST_TICK_MS"), QStringLiteral("20"));
        environment.insert(QStringLiteral("KESTROVA_TEST_TIMING_MS"), QStringLiteral("20"));
        flash.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("download"), file, QStringLiteral("--port"),
                              QStringLiteral("COM1")};
        if (verify)
            arguments << QStringLiteral("--verify");
        // The simulated unit lives in this process and answers from its event loop. Waiting with
        // waitForFinished() would block that loop, and the tool would get no answer.
        QEventLoop loop;
        connect(&flash, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        flash.start(qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova-flash"),
                    arguments);
        loop.exec();
        QCOMPARE(flash.state(), QProcess::NotRunning);
        QStringList fromCommandLine = entry();

        qsizetype status = 0;
        // Finds the status line by its prefix, since the lines before it depend on the image. The
        // tool's Port line is expected directly after it and is taken out before the two entries
        // are compared.
        while (status < fromWindow.size() &&
               !fromWindow[status].startsWith(QLatin1String("Status: ")))
            ++status;
        QVERIFY2(status < fromWindow.size(), qPrintable(fromWindow.join(QLatin1Char('|'))));
        QCOMPARE(fromWindow[status],
                 fault == QLatin1String("programming")
                     ? QStringLiteral("Status: Transmitting error.")
                 : fault == QLatin1String("read-back")
                     ? QStringLiteral("Status: Verifying error: Transmitting error.")
                     : QStringLiteral("Status: ") + ProgrammingDone);
        QCOMPARE(fromWindow.filter(QStringLiteral("Verification: ")).size(),
                 verify && fault.isEmpty() ? 1 : 0);
        QCOMPARE(fromCommandLine.value(status + 1), QStringLiteral("Port: COM1"));
        fromCommandLine.removeAt(status + 1);
        QCOMPARE(fromCommandLine, fromWindow);
    }

    // The display is read-only: with the focus in it, it shows no caret.
    void displayShowsNoCaret() {
        start();
        showWindow();
        auto* display = child<QPlainTextEdit>("txtDisplay");
        // Moves the focus away first, so that the first picture shows the display without it. Only
        // the viewport is taken, which leaves a focus frame around the widget out of the
        // comparison.
        child<QPushButton>("cmdQuit")->setFocus();
        const QImage unfocused = display->viewport()->grab().toImage();
        display->setFocus();
        QVERIFY(display->hasFocus());
        QCOMPARE(display->viewport()->grab().toImage(), unfocused);
    }

    // The program ends with its window, also when the window was closed during a run and so
    // was hidden when the run ended: closed by the title bar during an Upload, or by Quit
    // right after Cancel while the Download still waits for the unit.
    void programEndsWhenClosedDuringRun_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("title bar during an Upload") << true;
        QTest::newRow("Quit after Cancel while waiting") << false;
    }
    // ProgramEnds carries out the clicks and tells whether the program's loop ended within the
    // limit. With the window already hidden when the run stops, no further window is closed, so
    // the end of the run has to end the program.
    void programEndsWhenClosedDuringRun() {
        QFETCH(bool, upload);
        UnitSimConfig config;
        config.memory = ImageBuilder(1048576).pattern(2).bytes();
        config.blockDelayMs = 1;
        config.neverAnswer = !upload;
        // A limit of 60 seconds keeps the waiting Download from timing out by itself; it has to
        // end because of the two clicks.
        start(config, {}, fastEngine(60));
        showWindow();
        dialogs->openAnswer =
            writeImage(QStringLiteral("end.bin"), ImageBuilder::family1Image(65536, 2));
        dialogs->saveAnswer = dir.filePath(QStringLiteral("end-up.bin"));
        bool closed = false;
        during = [&](const QString& event) {
            if (closed)
                return;
            if (upload && event == QLatin1String("progress:20")) {
                closed = true;
                window->close();
            } else if (!upload && event.startsWith(QLatin1String("timing:"))) {
                closed = true;
                // The first click cancels and turns the button into Quit, the second one closes
                // the window while the run has not yet ended. Both fall into the same event on
                // purpose.
                clickQuit(); // Cancel
                clickQuit(); // Quit
            }
        };
        const bool ended = ProgramEnds(
            [&] {
                if (upload) {
                    answerChipSize(0);
                    child<QPushButton>("cmdUpload")->click();
                } else {
                    child<QPushButton>("cmdDownload")->click();
                }
            },
            30000);
        QVERIFY(closed);
        QVERIFY(ended);
        QVERIFY(window->hasShutDown());
        QVERIFY(!window->isRunning());
    }

    // A newer copy's close request while a step before the run has a dialog open ends the
    // run there: the answer "closed" comes after the shut-down, and afterwards nothing touches
    // the unit, the settings file or the log (no port stored from the port dialog, no folder,
    // no recent file, no run).
    void closeRequestBeforeRun_data() {
        QTest::addColumn<QString>("step"); // a question's title or kind, or a dialog's name
        QTest::newRow("CommPort Error box") << "CommPort Error";
        QTest::newRow("COM Port Settings dialog") << "frmCOMPortSetting";
        QTest::newRow("open dialog") << "open";
        QTest::newRow("chip size dialog") << "frmChipSelect";
        QTest::newRow("save dialog") << "save";
        QTest::newRow("File Not Found box") << "File Not Found";
    }
    // The answers for the dialogs are valid ones, so a run that did not stop at the close request
    // would go on, reach the unit and write its files. The checks at the end would notice each of
    // these.
    void closeRequestBeforeRun() {
        QFETCH(QString, step);
        // The port settings dialog appears only after the box about the missing port, so both
        // steps need a port that cannot be opened.
        const bool portMissing =
            step == QLatin1String("CommPort Error") || step == QLatin1String("frmCOMPortSetting");
        start({}, portMissing ? QStringLiteral("/nonexistent/tty") : QString());
        showWindow();
        dialogs->openAnswer =
            writeImage(QStringLiteral("before.bin"), ImageBuilder::family1Image(65536, 2));
        dialogs->saveAnswer = dir.filePath(QStringLiteral("before-up.bin"));
        const QString gone = dir.filePath(QStringLiteral("gone.bin"));
        // An entry for a file that does not exist leads to the File Not Found step. The list has
        // to be loaded again because the window read it during start-up, before this entry was
        // written.
        WriteIni(Settings::LastOpenFileSection, QStringLiteral("1"), gone);
        window->LoadRecentFiles();
        bool asked = false;
        // Starts as NoInstance, so a request that gets no proper answer cannot pass for Closed.
        auto outcome = InstanceChannel::CloseOutcome::NoInstance;
        QByteArray settingsAtAnswer;
        const auto askToClose = [&] {
            if (asked)
                return;
            // Set before the request, because the event loop runs while the answer is awaited and
            // the watcher fires again in the meantime. The settings are read straight after the
            // answer, and anything written later shows up as a difference.
            asked = true;
            outcome = InstanceChannel().CloseWindowByTitle(ApplicationTitle(), 5000);
            settingsAtAnswer = readAll(AppPaths::iniFilePath());
        };
        dialogs->onCall = [&](const ScriptedDialogs::Call& call) {
            if (call.kind == step || call.title == step)
                askToClose();
        };
        // The scripted dialogs report their own calls, but the port settings and the chip size are
        // real dialogs. They are recognised by object name as soon as they become the active modal
        // widget.
        QTimer watcher; // lives only as long as this test
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, this, [&] {
            const QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == step)
                askToClose();
        });
        watcher.start();
        if (step == QLatin1String("File Not Found"))
            window->mnuFileMRF_Click(1);
        else if (step == QLatin1String("frmChipSelect"))
            child<QPushButton>("cmdUpload")->click();
        else if (step == QLatin1String("save")) {
            // To reach the save dialog the chip size has to be answered first, and again the
            // answer is set up before the click.
            answerChipSize(0);
            child<QPushButton>("cmdUpload")->click();
        } else
            child<QPushButton>("cmdDownload")->click();
        watcher.stop();
        QVERIFY(asked);
        QCOMPARE(outcome, InstanceChannel::CloseOutcome::Closed);
        QVERIFY(window->hasShutDown());
        QVERIFY(!window->isRunning());
        QVERIFY(sim->received().isEmpty());
        QCOMPARE(readAll(AppPaths::iniFilePath()), settingsAtAnswer);
        QVERIFY(!QFileInfo::exists(AppPaths::programFolder() + QStringLiteral("/Kestrova.log")));
        QVERIFY(!QFileInfo::exists(dialogs->saveAnswer));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A cancel while the rest of an Upload block is awaited (where an Upload spends most of
    // its time) is a cancel: no communication error box, not listed as a recent file, logged
    // as cancelled, and the earlier file of that name is as it was.
    void uploadCancelledMidBlock_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("earlier file kept") << true;
    }
    // The unit stops in the middle of block 5, so the engine is waiting for the remaining bytes
    // when the cancel comes. It must not take the missing bytes for a broken link.
    void uploadCancelledMidBlock() {
        QFETCH(bool, existing);
        UnitSimConfig config;
        config.partialUploadAtBlock = 4; // block 5 stops after 100 of its 256 bytes
        EngineTimeouts timeouts = fastEngine();
        timeouts.tickMs = 100; // the silence limit (2 s) stays far off while the test cancels
        start(config, {}, timeouts);
        const QString other = dir.filePath(QStringLiteral("other.bin"));
        WriteIni(Settings::LastOpenFileSection, QStringLiteral("1"), other);
        showWindow();
        const QString file = dir.filePath(existing ? QStringLiteral("earlier.bin")
                                                   : QStringLiteral("mid-block.bin"));
        const QByteArray old = ImageBuilder(65536).pattern(9).bytes();
        if (existing)
            QVERIFY(ImageBuilder::writeFile(file, old));
        dialogs->saveAnswer = file;
        during = [&](const QString& event) {
            // The delay lets the 100 bytes of the partial block arrive and the wait for the rest
            // begin. 200 ms is well below the silence limit of 2 seconds, so the click comes
            // before the engine gives up.
            if (event == QLatin1String("progress:5"))
                QTimer::singleShot(200, window.get(), [this] { clickQuit(); });
        };
        answerChipSize(0);
        child<QPushButton>("cmdUpload")->click();
        QVERIFY(runEnds());

        QCOMPARE(status(), QStringLiteral("Uploading was canceled."));
        QVERIFY2(!window->displayText().contains(QStringLiteral("Transmitting")),
                 qPrintable(window->displayText()));
        QVERIFY(dialogs->messages().isEmpty()); // no "Transmitting Error" box
        QCOMPARE(iniValue(Settings::LastOpenFileSection, QStringLiteral("1")), other);
        const QString log =
            QString::fromUtf8(readAll(AppPaths::programFolder() + QStringLiteral("/Kestrova.log")));
        QVERIFY2(log.contains(QStringLiteral("Status: Uploading was canceled.\r\n")),
                 qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Transmitting")), qPrintable(log));
        if (existing)
            QCOMPARE(readAll(file), old);
        else
            QVERIFY(!QFileInfo::exists(file));
        // What was read so far must not stay behind under a temporary name, beside the earlier
        // file or in place of the new one.
        QVERIFY2(folderEntries(dir.path()).filter(QStringLiteral(".kestrova-")).isEmpty(),
                 "a temporary file was left");
        checkIdle();
    }

    // An Upload that fails leaves an earlier file of its name byte for byte, whether the unit
    // never answers or the link fails during the transfer.
    void uploadFailureKeepsEarlierFile_data() {
        QTest::addColumn<UnitSimConfig>("config");
        QTest::addColumn<QString>("outcome");
        UnitSimConfig c;
        c.neverAnswer = true;
        QTest::newRow("no response") << c << "Timeout.";
        // Starts the second row from the defaults again. Otherwise the unit would still never
        // answer and the run would end in a timeout instead of reaching block 5.
        c = {};
        c.failAtBlock = 5;
        QTest::newRow("transmitting error") << c << "Transmitting error.";
    }
    // The earlier content differs from what the unit would deliver, so even a partial overwrite
    // would show. The short limit of one second matters only for the row in which the unit does
    // not answer.
    void uploadFailureKeepsEarlierFile() {
        QFETCH(UnitSimConfig, config);
        QFETCH(QString, outcome);
        start(config, {}, fastEngine(1));
        showWindow();
        const QString file = dir.filePath(QStringLiteral("backup.bin"));
        const QByteArray old = ImageBuilder(65536).pattern(5).bytes();
        QVERIFY(ImageBuilder::writeFile(file, old));
        dialogs->saveAnswer = file;
        answerChipSize(0);
        child<QPushButton>("cmdUpload")->click();
        QVERIFY(runEnds());

        QCOMPARE(status(), outcome);
        QCOMPARE(readAll(file), old);
        checkIdle();
    }
};

// Provides main() with an application object and runs the private slots in their order of
// declaration, with init() and cleanup() around each data row.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
