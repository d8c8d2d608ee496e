// SPDX-License-Identifier: MIT
// The Program Several Units window end to end, driven as a user would through what assistive
// tools see of it (tick a row by its COM label, press Start): simulated units on
// pseudo-terminals in this process, a real ser2net for a network port, short time limits and
// scripted dialogs.
#include "activitylog/activitylog.h"
#include "fixtures/deviceserver.h"
#include "fixtures/portmaptext.h"
#include "imageinfo/verification.h"
#include "mainwindow/benchlink.h"
#include "mainwindow/frmbench.h"
#include "mainwindow/frmmain.h"
#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "record/recordquery.h"
#include "runner/gui/batchhead.h"
#include "runner/gui/outcomelabel.h"
#include "runner/gui/rowcells.h"
#include "runner/gui/unitrowsview.h"
#include "runner/gui/unitrowwidget.h"
#include "runner/unitrowmodel.h"
#include "settings/gui/instancechannel.h"
#include "settings/gui/windowmenu.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

Q_DECLARE_METATYPE(UnitSimConfig)
Q_DECLARE_METATYPE(UnitSimFault)
using SimConfigs = QList<UnitSimConfig>;

namespace {

const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");
const QString ProgrammingDone = QStringLiteral("Programming was completed successfully.");
const QString Canceled = QStringLiteral("Programming was canceled.");
constexpr int RunLimitMs = 60000;

EngineTimeouts fastEngine(int unitWaitSeconds = 3) {
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 20;
    timeouts.unitWaitSeconds = unitWaitSeconds;
    timeouts.tickMs = 50;
    timeouts.timingMs = 50;
    return timeouts;
}

// The bench window, counting its requests for the operator's attention and what it tells the
// desktop.
class WatchedBench : public frmBench {
public:
    int attentionRequests = 0;  // at the end of a run
    int powerCycleRequests = 0; // for units that wait for their power cycle
    // "summary|body|urgency" of each desktop notification (urgency 0 to 2).
    QStringList notifications;
    QList<double> launcherShown; // the launcher progress while it was shown
    int launcherHidden = 0;

protected:
    void askForAttention(Attention why) override {
        if (why == Attention::PowerCycle)
            ++powerCycleRequests;
        else
            ++attentionRequests;
    }
    void notifyDesktop(const QString& summary, const QString& body,
                       DesktopNotifier::Urgency urgency) override {
        notifications << QStringLiteral("%1|%2|%3").arg(summary, body).arg(int(urgency));
    }
    void showLauncherProgress(double fraction, bool visible) override {
        if (visible)
            launcherShown << fraction;
        else
            ++launcherHidden;
    }
};

// The first interface below `root` (itself included) with that role and name.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, QAccessible::Role role,
                                     const QString& name) {
    if (!root)
        return nullptr;
    if (root->role() == role && root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(root->child(i), role, name))
            return found;
    }
    return nullptr;
}

QAccessibleInterface* findAccessible(QWidget* root, QAccessible::Role role, const QString& name) {
    return findAccessible(QAccessible::queryAccessibleInterface(root), role, name);
}

QStringList texts(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* text : list)
        result << QString::fromLatin1(text);
    return result;
}

QString label(int number) {
    return QStringLiteral("COM%1").arg(number);
}

} // namespace

class TestBench : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::vector<std::unique_ptr<UnitSim>> sims;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<WatchedBench> bench;
    QString image;

    // COM1, COM2, ... each stand for a simulated unit of its own (and `more` is added to the
    // settings file).
    bool startUnits(const SimConfigs& configs, const QByteArray& more = {}) {
        sims.clear();
        QMap<int, QString> ports;
        for (const UnitSimConfig& config : configs) {
            auto sim = std::make_unique<UnitSim>(config);
            if (!sim->start())
                return false;
            ports.insert(int(sims.size()) + 1, sim->slavePath());
            sims.push_back(std::move(sim));
        }
        return writePortMapFile(AppPaths::iniFilePath(), ports,
                                "[Options]\r\nLogOption=&All\r\n" + more);
    }

    void openBench(const EngineTimeouts& timeouts = fastEngine()) {
        bench = std::make_unique<WatchedBench>();
        bench->setTimeouts(timeouts);
        StationTimings pauses;
        pauses.replaceSilenceMs = 150; // a failed unit's line: silent that long, it was replaced
        bench->setStationTimings(pauses);
        bench->load();
        bench->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.get()));
    }

    template <typename T> T* child(QWidget* window, const char* name) {
        return window->findChild<T*>(QLatin1String(name));
    }

    // Ticks (or unticks) the row of `port` as a screen reader's user does: its check box,
    // named by the label.
    void toggle(QWidget* window, const QString& port) {
        QAccessibleInterface* box = findAccessible(window, QAccessible::CheckBox, port);
        QVERIFY2(box && box->actionInterface(), qPrintable(port));
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    }
    // Presses a button as a screen reader's user does, and waits for its click.
    void press(QWidget* window, const QString& button) {
        QAccessibleInterface* found = findAccessible(window, QAccessible::Button, button);
        QVERIFY2(found && found->actionInterface(), qPrintable(button));
        QVERIFY2(found->state().disabled == 0, qPrintable(button));
        QSignalSpy clicked(qobject_cast<QAbstractButton*>(found->object()),
                           &QAbstractButton::clicked);
        found->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(clicked.count(), 1);
    }
    void setImage(frmBench* window, const QString& path) {
        child<QComboBox>(window, "cboImage")->setEditText(path);
    }

    // Ticks every port, presses Start and waits for the run to end.
    void runAll(frmBench* window, int ports) {
        for (int n = 1; n <= ports; ++n)
            toggle(window, label(n));
        press(window, QStringLiteral("Start"));
        QTRY_VERIFY(window->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isRunning(), RunLimitMs);
    }

    // Waits until every ticked row's unit has come to `transfer` (None: waiting for it).
    bool reach(frmBench* window, UnitRow::Transfer transfer, int rows) {
        return QTest::qWaitFor(
            [&] {
                if (transfer == UnitRow::Transfer::None) {
                    for (int i = 0; i < rows; ++i) {
                        if (!window->rows()->row(i).state.startsWith(
                                QLatin1String("Waiting for response from the unit")))
                            return false;
                    }
                    return true;
                }
                return window->rows()->transferCount(transfer) == rows;
            },
            RunLimitMs);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        PortMap::setSystemPortLister([] { return QStringList(); });
        image = dir.filePath(QStringLiteral("Image.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image(65536, 7)));
    }
    void init() {
        QFile::remove(ActivityLog::logPath());
        dialogs = std::make_unique<ScriptedDialogs>();
    }
    void cleanup() {
        bench.reset();
        sims.clear();
        dialogs.reset();
        QFile::remove(AppPaths::iniFilePath());
    }

    void programs_data();
    void programs();
    void imageRefused_data();
    void imageRefused();
    void cancel_data();
    void cancel();
    void closeDuringRun_data();
    void closeDuringRun();
    void rememberedSettings();
    void networkPort();
    void networkPortRefused_data();
    void networkPortRefused();
    void keyboardAndNames();
    void mainWindowAndBench();
    void station_data();
    void station();
    void stationStopAndCancel_data();
    void stationStopAndCancel();
    void lostLogEntryIsSaid();
    void unitsLeaveTheirRows();
    void noJumps_data();
    void noJumps();
    void selectionAndResults();
    void accessibleTable();
};

// Every ticked unit at once; each row ends with its own outcome and its unit's last line, the
// line below tells the count, and each unit leaves the entry the command line leaves for it.
void TestBench::programs_data() {
    QTest::addColumn<SimConfigs>("units");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QStringList>("states");   // each row's last line
    QTest::addColumn<QStringList>("outcomes"); // each row's outcome word
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("band");    // the outcome in large type
    QTest::addColumn<QString>("counts");  // the notification's body
    QTest::addColumn<int>("urgency");     // the notification's
    QTest::addColumn<bool>("background"); // another window is the active one at the end

    UnitSimConfig failing;
    failing.failAtBlock = 3;
    UnitSimConfig silent;
    silent.neverAnswer = true;
    const QString ok = outcomeText(OutcomeKind::Succeeded);
    const QString failed = outcomeText(OutcomeKind::Failed);
    QTest::newRow("four units") << SimConfigs(4) << false << QStringList(4, ProgrammingDone)
                                << QStringList(4, ok) << "4 of 4 units succeeded."
                                << "All 4 units succeeded"
                                << "4 passed, 0 failed" << 1 << false;
    QTest::newRow("four units verified, in the background")
        << SimConfigs(4) << true << QStringList(4, Verification::SuccessText) << QStringList(4, ok)
        << "4 of 4 units succeeded."
        << "All 4 units succeeded"
        << "4 passed, 0 failed" << 1 << true;
    QTest::newRow("a failed block and a silent unit")
        << SimConfigs{{}, failing, silent, {}} << false
        << QStringList{ProgrammingDone, QStringLiteral("Transmitting error."),
                       QStringLiteral("Timeout."), ProgrammingDone}
        << QStringList{ok, failed, failed, ok} << "2 of 4 units succeeded."
        << "2 of 4 units failed: COM2, COM3"
        << "2 passed, 2 failed" << 2 << false;
}

void TestBench::programs() {
    QFETCH(SimConfigs, units);
    QFETCH(bool, verify);
    QFETCH(QStringList, states);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, result);
    QFETCH(QString, band);
    QFETCH(QString, counts);
    QFETCH(int, urgency);
    QFETCH(bool, background);
    QVERIFY(startUnits(units));
    openBench();
    setImage(bench.get(), image);
    child<QCheckBox>(bench.get(), "chkVerify")->setChecked(verify);
    // Each row's lines as they came, and what assistive tools read of it meanwhile.
    QList<QStringList> seen(units.size());
    QList<QStringList> described(units.size());
    connect(bench->rows(), &UnitRowModel::rowChanged, this, [&](int row) {
        const QString state = bench->rows()->row(row).state;
        if (seen[row].isEmpty() || seen[row].last() != state)
            seen[row] << state;
        described[row] << QAccessible::queryAccessibleInterface(
                              bench->rowsView()->rowWidget(row)->checkBox())
                              ->text(QAccessible::Description);
    });
    QWidget other;
    if (background) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }

    runAll(bench.get(), int(units.size()));

    QStringList lines;
    for (int i = 0; i < int(units.size()); ++i)
        lines << seen[i].join(QLatin1Char('|'));
    QVERIFY2(bench->resultText() == result, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(bench->attentionRequests, background ? 1 : 0);
    // Every unit's wait for its power cycle asked for attention (at least the first did).
    QCOMPARE(bench->powerCycleRequests > 0, verify);
    QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
    // The batch at a glance: its outcome in large type, sent to the desktop as well, critical
    // when a unit failed; the launcher showed the batch's progress, and no longer does.
    QVERIFY(bench->batchHead()->band()->isVisible());
    QCOMPARE(bench->batchHead()->band()->text(), band);
    QCOMPARE(bench->notifications,
             QStringList{
                 QStringLiteral("%1|Program Several Units: %2|%3").arg(band, counts).arg(urgency)});
    QVERIFY(!bench->launcherShown.isEmpty());
    QVERIFY(std::is_sorted(bench->launcherShown.cbegin(), bench->launcherShown.cend()));
    QVERIFY(bench->launcherHidden > 0);
    QCOMPARE(bench->batchHead()->bar()->shownPercent(), 100);
    // The results, one line per unit after the header.
    const QStringList results = bench->resultsText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(results.size(), units.size() + 1);
    QVERIFY(results.first().startsWith(QStringLiteral("Port\tDevice\tUnit\tIdentification\t")));
    const QList<QStringList> entries = logEntries(ActivityLog::logPath());
    for (int i = 0; i < int(units.size()); ++i) {
        const QString port = label(i + 1);
        const UnitRowWidget* row = bench->rowsView()->rowWidget(i);
        QCOMPARE(bench->rows()->row(i).state, states[i]);
        QCOMPARE(row->stateLabel()->text(), states[i]);
        QCOMPARE(row->outcomeLabel()->text(), outcomes[i]);
        QCOMPARE(row->unitsLabel()->text(), outcomes[i] == outcomeText(OutcomeKind::Succeeded)
                                                ? QStringLiteral("1 passed, 0 failed")
                                                : QStringLiteral("0 passed, 1 failed"));
        const QStringList fields = results.value(i + 1).split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 13);
        QCOMPARE(fields.first(), port);
        QCOMPARE(fields.at(4), outcomes[i]);
        QCOMPARE(fields.at(11), image);
        // What a screen reader reads: the row's check box by its label with its state as the
        // description, and the bar as a value from 0 to 100.
        QAccessibleInterface* box = findAccessible(bench.get(), QAccessible::CheckBox, port);
        QVERIFY(box);
        QCOMPARE(box->text(QAccessible::Description), states[i]);
        QAccessibleInterface* bar = findAccessible(bench.get(), QAccessible::ProgressBar,
                                                   port + QStringLiteral(" progress"));
        QVERIFY(bar && bar->valueInterface());
        QCOMPARE(bar->valueInterface()->minimumValue().toInt(), 0);
        QCOMPARE(bar->valueInterface()->maximumValue().toInt(), 100);
        const int value = bar->valueInterface()->currentValue().toInt();
        QVERIFY(outcomes[i] == outcomeText(OutcomeKind::Succeeded) ? value == 100 : value < 100);
        for (qsizetype k = 0; k < described[i].size(); ++k)
            QVERIFY(seen[i].contains(described[i][k]));
        if (verify) {
            // Power off, power on: the row says so until the read-back reaches the unit.
            const qsizetype cycle = seen[i].indexOf(Verification::PowerCycleText);
            QVERIFY2(cycle > 0, qPrintable(seen[i].join(QLatin1Char('|'))));
            QCOMPARE(seen[i].value(cycle + 1), UnitRowModel::ReadBackText);
            QCOMPARE(seen[i].value(cycle - 1), QStringLiteral("Now rebooting the unit..."));
        }
        QTRY_VERIFY(sims[size_t(i)]->received().endsWith(Reboot));
        if (verify)
            QCOMPARE(sims[size_t(i)]->rebootCount(), 2); // the programming's and the read-back's
    }
    // One entry per unit that answered, naming its port.
    QStringList logged;
    for (const QStringList& entry : entries) {
        logged << logField(entry, QStringLiteral("Port"));
        QCOMPARE(entry.value(0), image);
        const int row = logField(entry, QStringLiteral("Port")).mid(3).toInt() - 1;
        QCOMPARE(logField(entry, QStringLiteral("Status")),
                 row == 1 && !verify ? states[row] : ProgrammingDone);
        QCOMPARE(logField(entry, QStringLiteral("Verification")),
                 verify ? Verification::SuccessText : QString());
    }
    logged.sort();
    QStringList answered;
    for (int i = 0; i < int(units.size()); ++i) {
        if (!units[i].neverAnswer)
            answered << label(i + 1);
    }
    QCOMPARE(logged, answered);
}

// Start checks the image as the main window checks one before a Download: a refused image
// starts no unit and says why.
void TestBench::imageRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not an image") << QByteArray(1000, 'x') << "Invalid file format.";
    QTest::newRow("no such file") << QByteArray() << "File is not supported.";
}

void TestBench::imageRefused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVERIFY(startUnits(SimConfigs(2)));
    openBench();
    const QString path =
        dir.filePath(bytes.isEmpty() ? QStringLiteral("missing.bin") : QStringLiteral("odd.bin"));
    if (!bytes.isEmpty())
        QVERIFY(writeFile(path, bytes));
    setImage(bench.get(), path);
    toggle(bench.get(), label(1));
    press(bench.get(), QStringLiteral("Start"));
    QCOMPARE(bench->resultText(), reason);
    QVERIFY(!bench->isRunning());
    QTest::qWait(50);
    QVERIFY(sims[0]->requests().isEmpty());
}

// Cancel stops every unit, while it waits for its unit and during the transfer; each unit
// still gets its reboot request, and a unit that answered leaves its entry.
void TestBench::cancel_data() {
    QTest::addColumn<bool>("transfer");
    QTest::newRow("while waiting") << false;
    QTest::newRow("during the transfer") << true;
}

void TestBench::cancel() {
    QFETCH(bool, transfer);
    UnitSimConfig config;
    config.neverAnswer = !transfer;
    config.blockDelayMs = 20;
    QVERIFY(startUnits(SimConfigs(3, config)));
    openBench(fastEngine(60));
    setImage(bench.get(), image);
    for (int n = 1; n <= 3; ++n)
        toggle(bench.get(), label(n));
    press(bench.get(), QStringLiteral("Start"));
    QVERIFY(
        reach(bench.get(), transfer ? UnitRow::Transfer::Programming : UnitRow::Transfer::None, 3));
    QVERIFY(!child<QPushButton>(bench.get(), "cmdClose")->isEnabled() == transfer);
    press(bench.get(), QStringLiteral("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);

    QCOMPARE(bench->resultText(), QStringLiteral("0 of 3 units succeeded, 3 canceled."));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(bench->rows()->row(i).state, Canceled);
        QCOMPARE(bench->rowsView()->rowWidget(i)->outcomeLabel()->text(),
                 outcomeText(OutcomeKind::Canceled));
        QTRY_VERIFY(sims[size_t(i)]->received().endsWith(Reboot));
    }
    QCOMPARE(logEntries(ActivityLog::logPath()).size(), transfer ? 3 : 0);
    QVERIFY(child<QPushButton>(bench.get(), "cmdClose")->isEnabled());
}

// Closing during a run, from the bench window, the main window (closed, or by Quit) or a newer
// copy of the program. The user is asked first: cancel every unit, wait until they have stopped
// (reboot requests sent, entries written) and close, or keep them running; a newer copy is not
// asked. During a programming transfer the close is refused, and the user is told so and when
// it will be possible.
void TestBench::closeDuringRun_data() {
    QTest::addColumn<QString>("closer");
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<bool>("cancel"); // the answer to the question
    QTest::addColumn<int>("unitCount");
    for (const char* closer : {"bench window", "main window", "Quit"}) {
        QTest::addRow("%s while waiting, cancel", closer)
            << QString::fromLatin1(closer) << false << true << 2;
        QTest::addRow("%s while waiting, keep", closer)
            << QString::fromLatin1(closer) << false << false << 2;
        QTest::addRow("%s during programming", closer)
            << QString::fromLatin1(closer) << true << true << 2;
    }
    QTest::newRow("newer copy while waiting") << "newer copy" << false << true << 2;
    QTest::newRow("newer copy during programming") << "newer copy" << true << true << 2;
    // One unit left is "it", not "them".
    QTest::newRow("bench window while one waits, keep") << "bench window" << false << false << 1;
    QTest::newRow("Quit while one waits, keep") << "Quit" << false << false << 1;
}

void TestBench::closeDuringRun() {
    QFETCH(QString, closer);
    QFETCH(bool, transfer);
    QFETCH(bool, cancel);
    QFETCH(int, unitCount);
    UnitSimConfig config;
    config.neverAnswer = !transfer;
    config.blockDelayMs = 20;
    QVERIFY(startUnits(SimConfigs(unitCount, config),
                       "[COMPort]\r\nCOM=1\r\nBaudRate=0\r\n[Status]\r\nProgramming=No\r\n"));
    auto main = std::make_unique<frmMain>();
    auto* link = new BenchLink(main.get());
    link->setTimeouts(fastEngine(60));
    main->setInstanceTimeLimit(RunLimitMs);
    QVERIFY(main->startUp());
    main->show();
    link->open();
    QPointer<frmBench> window = link->window();
    QVERIFY(window);
    QSignalSpy closed(window.data(), &frmBench::closed);
    setImage(window, image);
    for (int com = 1; com <= unitCount; ++com)
        toggle(window, label(com));
    press(window, QStringLiteral("Start"));
    QVERIFY(reach(window, transfer ? UnitRow::Transfer::Programming : UnitRow::Transfer::None,
                  unitCount));
    QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey),
             transfer ? QStringLiteral("Yes") : QStringLiteral("No"));
    // The main window tells of the bench's run.
    QCOMPARE(main->findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
             unitCount == 1 ? QStringLiteral("Programming 1 unit in the bench window.")
                            : QStringLiteral("Programming 2 units in the bench window."));

    dialogs->buttonAnswers = {cancel ? QMessageBox::Yes : QMessageBox::No};
    InstanceChannel::CloseOutcome answer = InstanceChannel::CloseOutcome::NoInstance;
    if (closer == QLatin1String("bench window")) {
        window->close();
    } else if (closer == QLatin1String("main window")) {
        main->close();
    } else if (closer == QLatin1String("Quit")) {
        main->findChild<QPushButton*>(QStringLiteral("cmdQuit"))->click();
    } else {
        InstanceChannel newer;
        answer = newer.CloseWindowByTitle(ApplicationTitle(), RunLimitMs);
    }
    const bool asked = closer != QLatin1String("newer copy");
    const QList<ScriptedDialogs::Call> boxes = dialogs->messages();
    QCOMPARE(boxes.size(), asked ? 1 : 0);
    if (asked) {
        const bool program = closer != QLatin1String("bench window");
        QCOMPARE(boxes.first().title, program ? ApplicationTitle() : frmBench::Title);
        if (transfer) {
            // Refused, and why: until the transfers are done.
            QCOMPARE(boxes.first().buttons, QMessageBox::Ok);
            QVERIFY2(
                boxes.first().text.contains(QStringLiteral("COM1 and COM2 are being programmed")),
                qPrintable(boxes.first().text));
            QVERIFY2(boxes.first().text.contains(program ? QStringLiteral("It can quit once their "
                                                                          "programming is done")
                                                         : QStringLiteral("It can be closed once "
                                                                          "their programming is "
                                                                          "done")),
                     qPrintable(boxes.first().text));
        } else {
            QCOMPARE(boxes.first().buttons, QMessageBox::Yes | QMessageBox::No);
            const QString expected =
                unitCount == 1
                    ? (program ? QStringLiteral("1 unit is still running in the Program Several "
                                                "Units window. Cancel it and quit?")
                               : QStringLiteral("1 unit is still running. Cancel it and close the "
                                                "window?"))
                    : (program ? QStringLiteral("2 units are still running in the Program Several "
                                                "Units window. Cancel them and quit?")
                               : QStringLiteral("2 units are still running. Cancel them and close "
                                                "the window?"));
            QCOMPARE(boxes.first().text, expected);
        }
    }

    if (transfer || !cancel) {
        // Refused or kept: both windows stay, the units go on.
        QTest::qWait(100);
        QVERIFY(window && window->isVisible() && window->isRunning());
        QVERIFY(main->isVisible() && !main->hasShutDown());
        if (transfer)
            QVERIFY(!IsCloseItemEnabled(main.get()) && !IsCloseItemEnabled(window));
        if (closer == QLatin1String("newer copy"))
            QCOMPARE(answer, InstanceChannel::CloseOutcome::Refused);
        press(window, QStringLiteral("Cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isRunning(), RunLimitMs);
        QVERIFY(IsCloseItemEnabled(main.get()) && IsCloseItemEnabled(window));
        QCOMPARE(closed.count(), 0);
        // The main window is ready again.
        QCOMPARE(main->findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
                 QStringLiteral("Ready on COM1 (57600bps)."));
        return;
    }
    if (closer == QLatin1String("newer copy"))
        QCOMPARE(answer, InstanceChannel::CloseOutcome::Closed);
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, RunLimitMs);
    for (const auto& sim : sims)
        QTRY_VERIFY(sim->received().endsWith(Reboot));
    QCOMPARE(main->hasShutDown(), closer != QLatin1String("bench window"));
    QCOMPARE(main->isVisible(), closer == QLatin1String("bench window"));
    // The window's settings were written as it closed.
    QCOMPARE(ReadIni(Settings::SeveralUnitsSection, Settings::severalUnitsPortKey(2)), label(2));
    QTRY_VERIFY(!window);
}

// The ticked ports (a network port added by hand among them), the image, the speed, Verify,
// the window's size and its column widths come back the next time the window opens.
void TestBench::rememberedSettings() {
    QVERIFY(startUnits(SimConfigs(3)));
    const QString network = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
    openBench();
    toggle(bench.get(), label(1));
    toggle(bench.get(), label(3));
    child<QLineEdit>(bench.get(), "txtNetworkPort")->setText(network);
    press(bench.get(), QStringLiteral("Add"));
    setImage(bench.get(), image);
    child<QComboBox>(bench.get(), "cboSpeed")->setCurrentIndex(1);
    child<QCheckBox>(bench.get(), "chkVerify")->setChecked(true);
    bench->resize(760, 430);
    bench->rowsView()->header()->resizeSection(UnitRowsView::DeviceColumn, 333);
    const QList<int> widths = bench->rowsView()->columnWidths();
    bench->close();

    const QString section = Settings::SeveralUnitsSection;
    QCOMPARE(ReadIni(section, Settings::severalUnitsPortKey(1)), label(1));
    QCOMPARE(ReadIni(section, Settings::severalUnitsPortKey(2)), label(3));
    QCOMPARE(ReadIni(section, Settings::severalUnitsPortKey(3)), network);
    QCOMPARE(ReadIni(section, Settings::SeveralUnitsBaudRateKey), QStringLiteral("1"));
    QCOMPARE(ReadIni(section, Settings::SeveralUnitsVerifyKey), QStringLiteral("1"));

    openBench();
    QCOMPARE(bench->rows()->count(), 4);
    QCOMPARE(bench->rows()->row(3).port.device, network);
    QCOMPARE(bench->rows()->tickedRows(), (QList<int>{0, 2, 3}));
    QCOMPARE(child<QComboBox>(bench.get(), "cboImage")->currentText(), image);
    QCOMPARE(child<QComboBox>(bench.get(), "cboSpeed")->currentText(), QStringLiteral("115200"));
    QVERIFY(child<QCheckBox>(bench.get(), "chkVerify")->isChecked());
    QCOMPARE(bench->size(), QSize(760, 430));
    // State takes what the others leave.
    QList<int> remembered = bench->rowsView()->columnWidths();
    QList<int> before = widths;
    remembered.removeAt(UnitRowsView::StateColumn);
    before.removeAt(UnitRowsView::StateColumn);
    QCOMPARE(remembered, before);
    QCOMPARE(bench->rowsView()->columnWidths().at(UnitRowsView::DeviceColumn), 333);

    // A shorter list leaves no port of the longer one behind; an unticked network port added
    // by hand is forgotten.
    toggle(bench.get(), label(3));
    toggle(bench.get(), bench->rows()->row(3).port.label);
    bench->close();
    QCOMPARE(ReadIni(section, Settings::severalUnitsPortKey(1)), label(1));
    QCOMPARE(ReadIni(section, Settings::severalUnitsPortKey(2)), QString());
    openBench();
    QCOMPARE(bench->rows()->count(), 3);
    QCOMPARE(bench->rows()->tickedRows(), QList<int>{0});

    // A list of column widths of an older length is ignored once: the defaults, and the
    // window writes its own list as it closes.
    bench->close();
    WriteIni(section, Settings::SeveralUnitsColumnsKey,
             QStringLiteral("86,174,346,130,66,186,114,150"));
    openBench();
    QList<int> shown = bench->rowsView()->columnWidths();
    QList<int> defaults = bench->rowsView()->defaultColumnWidths();
    shown.removeAt(UnitRowsView::StateColumn);
    defaults.removeAt(UnitRowsView::StateColumn);
    QCOMPARE(shown, defaults);
    bench->close();
    QCOMPARE(ReadIni(section, Settings::SeveralUnitsColumnsKey).split(QLatin1Char(',')).size(),
             int(UnitRowsView::ColumnCount));
}

// A network port added by hand is programmed through a real device server, labelled and
// logged as the command line labels and logs it.
void TestBench::networkPort() {
    QVERIFY2(haveSer2net(), "ser2net is missing: scripts/install-deps.sh installs it");
    QVERIFY(startUnits({}));
    UnitSim sim;
    QVERIFY(sim.start());
    DeviceServer server;
    QVERIFY(server.start(sim.slavePath()));
    openBench();
    QCOMPARE(bench->rows()->count(), 0);
    child<QLineEdit>(bench.get(), "txtNetworkPort")->setText(server.name());
    press(bench.get(), QStringLiteral("Add"));
    QCOMPARE(bench->rows()->count(), 1);
    const UnitRow row = bench->rows()->row(0);
    QCOMPARE(row.port.label, label(1));
    QCOMPARE(row.port.device, server.name());
    QVERIFY(row.ticked);
    QVERIFY(child<QLineEdit>(bench.get(), "txtNetworkPort")->text().isEmpty());
    setImage(bench.get(), image);
    press(bench.get(), QStringLiteral("Start"));
    QTRY_VERIFY(bench->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);

    QCOMPARE(bench->rows()->row(0).state, ProgrammingDone);
    QCOMPARE(bench->resultText(), QStringLiteral("1 of 1 units succeeded."));
    QCOMPARE(sim.memory().left(65536), readFile(image));
    const QList<QStringList> entries = logEntries(ActivityLog::logPath());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(logField(entries.first(), QStringLiteral("Port")), label(1));
}

// A network port is checked as the command line checks one; a refused one adds no row.
void TestBench::networkPortRefused_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("added"); // network ports added before it
    QTest::addColumn<QString>("message");
    QTest::newRow("no port number")
        << "rfc2217://bench-7" << 0
        << "\"rfc2217://bench-7\" is not a network port. Write it as rfc2217://HOST:PORT.";
    QTest::newRow("not a network port")
        << "/dev/ttyUSB0" << 0
        << "\"/dev/ttyUSB0\" is not a network port. Write it as rfc2217://HOST:PORT.";
    QTest::newRow("a mapped port by another spelling")
        << "RFC2217://LocalHost:04001" << 0
        << "RFC2217://LocalHost:04001 is listed already, as COM2.";
    QTest::newRow("the 65th port")
        << "rfc2217://10.0.0.1:2000" << 62 << "At most 64 ports can be programmed at once.";
}

void TestBench::networkPortRefused() {
    QFETCH(QString, port);
    QFETCH(int, added);
    QFETCH(QString, message);
    QVERIFY(startUnits(SimConfigs(1), QByteArray()));
    WriteIni(Settings::PortMapSection, Settings::portMapKey(2),
             QStringLiteral("rfc2217://localhost:4001"));
    openBench();
    QCOMPARE(bench->rows()->count(), 2);
    auto* field = child<QLineEdit>(bench.get(), "txtNetworkPort");
    for (int i = 0; i < added; ++i) {
        field->setText(QStringLiteral("rfc2217://10.0.0.1:%1").arg(3000 + i));
        press(bench.get(), QStringLiteral("Add"));
    }
    QCOMPARE(bench->rows()->count(), 2 + added);
    QVERIFY(dialogs->messages().isEmpty());
    field->setText(port);
    press(bench.get(), QStringLiteral("Add"));
    QCOMPARE(dialogs->messages().size(), 1);
    QCOMPARE(dialogs->messages().first().title, frmBench::Title);
    QCOMPARE(dialogs->messages().first().text, message);
    QCOMPARE(bench->rows()->count(), 2 + added);
    QCOMPARE(field->text(), port);
}

// Every control is named for assistive tools, the Tab key goes through the window from the
// top down, and no two mnemonics clash.
void TestBench::keyboardAndNames() {
    QVERIFY(startUnits(SimConfigs(3)));
    openBench();
    bench->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(bench.get()));
    QCOMPARE(bench->windowTitle(), QStringLiteral("Program Several Units"));
    for (const char* name : {"Start", "Cancel", "Close", "Browse", "Add", "Select all",
                             "Select none", "Copy results", "Export results"})
        QVERIFY2(findAccessible(bench.get(), QAccessible::Button, QString::fromLatin1(name)), name);
    for (int n = 1; n <= 3; ++n)
        QVERIFY(findAccessible(bench.get(), QAccessible::CheckBox, label(n)));
    QVERIFY(findAccessible(bench.get(), QAccessible::Table, QStringLiteral("Units")));

    // Start waits for a ticked row and an image.
    auto* start = child<QPushButton>(bench.get(), "cmdStart");
    QVERIFY(!start->isEnabled());
    toggle(bench.get(), label(2));
    QVERIFY(!start->isEnabled());
    setImage(bench.get(), image);
    QVERIFY(start->isEnabled());
    // A field is known by its name whatever it holds; what it holds is its value.
    QAccessibleInterface* field =
        findAccessible(bench.get(), QAccessible::ComboBox, QStringLiteral("Image"));
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Value), image);
    field = findAccessible(bench.get(), QAccessible::ComboBox, QStringLiteral("Speed"));
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Value), QStringLiteral("57600"));
    QVERIFY(!child<QPushButton>(bench.get(), "cmdCancel")->isEnabled());

    QStringList order;
    QWidget* first = child<QWidget>(bench.get(), "cboImage");
    first->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), first);
    for (int i = 0; i < 16; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Stop and Cancel are unavailable while idle, and so are the results before a run.
    QCOMPARE(order,
             texts({"cboImage", "cmdBrowse", "cboSpeed", "chkVerify", "chkStation", "chkCOM1",
                    "chkCOM2", "chkCOM3", "cmdSelectAll", "cmdSelectNone", "chkFailedOnly",
                    "cmdDetails", "txtNetworkPort", "cmdAddPort", "cmdStart", "cmdClose"}));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cboImage"));

    QStringList mnemonics;
    for (const QWidget* widget : bench->findChildren<QWidget*>()) {
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        else if (const auto* caption = qobject_cast<const QLabel*>(widget))
            text = caption->text();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size())
            mnemonics << text.mid(amp + 1, 1).toUpper();
    }
    QCOMPARE(mnemonics.size(), 17);
    QCOMPARE(QSet<QString>(mnemonics.cbegin(), mnemonics.cend()).size(), mnemonics.size());
}

// The main window opens the bench from the end of its Tools menu; while the bench runs, the
// main window's Download, Upload, recent files and port probe are unavailable, and while the
// main window runs, Start is.
void TestBench::mainWindowAndBench() {
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QVERIFY(startUnits(SimConfigs(1, silent), "[COMPort]\r\nCOM=1\r\nBaudRate=0\r\n"));
    frmMain main;
    auto* link = new BenchLink(&main);
    link->setTimeouts(fastEngine(60));
    QVERIFY(main.startUp());
    QStringList tools;
    for (QAction* item : main.findChild<QMenu*>(QStringLiteral("mnuTools"))->actions())
        tools << (item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(tools, texts({"&COM Port Settings", "&View Log", "-", "&Options...",
                           "Program &Several Units..."}));
    main.findChild<QAction*>(QStringLiteral("mnuToolSeveralUnits"))->trigger();
    frmBench* window = link->window();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->rows()->count(), 1);

    const auto singleRuns = [&main] {
        QList<bool> enabled;
        for (const char* name : {"cmdDownload", "cmdUpload"})
            enabled << main.findChild<QPushButton*>(QLatin1String(name))->isEnabled();
        for (const char* name : {"mnuFileDownload", "mnuFileUpload", "mnuToolCOMPortSetting"})
            enabled << main.findChild<QAction*>(QLatin1String(name))->isEnabled();
        return enabled;
    };
    QCOMPARE(singleRuns(), QList<bool>(5, true));
    setImage(window, image);
    toggle(window, label(1));
    press(window, QStringLiteral("Start"));
    QVERIFY(window->isRunning());
    QCOMPARE(singleRuns(), QList<bool>(5, false));
    press(window, QStringLiteral("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isRunning(), RunLimitMs);
    QCOMPARE(singleRuns(), QList<bool>(5, true));

    auto* start = window->findChild<QPushButton*>(QStringLiteral("cmdStart"));
    main.SetMenusEnabled(false); // as at the start of a run of its own
    QVERIFY(!start->isEnabled());
    main.SetMenusEnabled(true);
    QVERIFY(start->isEnabled());
}

// "Keep programming new units": every ticked row programs unit after unit, a unit's failure is
// told on its row and the port goes on, and the counts agree with what the units saw.
void TestBench::station_data() {
    QTest::addColumn<QList<UnitSimFault>>("secondPortFaults");
    QTest::addColumn<QString>("secondCounts");
    QTest::addColumn<QString>("result");
    QTest::newRow("three units on each of two ports")
        << QList<UnitSimFault>{} << "3 passed, 0 failed"
        << "6 of 6 units succeeded.";
    QTest::newRow("one faulty unit among them")
        << QList<UnitSimFault>{UnitSimFault{}, UnitSimFault{UnitSimFault::Kind::FailAt, 3}}
        << "2 passed, 1 failed"
        << "5 of 6 units succeeded.";
}

void TestBench::station() {
    QFETCH(QList<UnitSimFault>, secondPortFaults);
    QFETCH(QString, secondCounts);
    QFETCH(QString, result);
    UnitSimConfig first;
    first.station = true;
    first.swapMs = 30;
    first.failedSwapMs = 1000; // beyond the silence a failed unit's port waits for
    UnitSimConfig second = first;
    second.unitFaults = secondPortFaults;
    QVERIFY(startUnits({first, second}));
    openBench();
    bench->setStationUnitLimit(3);
    setImage(bench.get(), image);
    toggle(bench.get(), QStringLiteral("Keep programming new units"));
    QVERIFY(child<QCheckBox>(bench.get(), "chkStation")->isChecked());
    QList<QStringList> seen(2);
    connect(bench->rows(), &UnitRowModel::rowChanged, this, [&](int row) {
        const QString state = bench->rows()->row(row).state;
        if (seen[row].isEmpty() || seen[row].last() != state)
            seen[row] << state;
    });
    runAll(bench.get(), 2);

    QCOMPARE(bench->resultText(), result);
    const QStringList counts{QStringLiteral("3 passed, 0 failed"), secondCounts};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(bench->rows()->row(i).state, UnitRowModel::StoppedText + QLatin1Char(' ') +
                                                  UnitRowModel::unitLine(3, ProgrammingDone));
        QCOMPARE(bench->rowsView()->rowWidget(i)->unitsLabel()->text(), counts[i]);
        // Each unit was waited for by its number, then programmed.
        for (int unit = 1; unit <= 3; ++unit) {
            const QString waiting = UnitRowModel::waitingText(unit);
            QVERIFY2(std::any_of(seen[i].cbegin(), seen[i].cend(),
                                 [&](const QString& line) { return line.startsWith(waiting); }),
                     qPrintable(seen[i].join(QLatin1Char('|'))));
        }
    }
    // The station's outcome, and each port's units in its row's detail, the latest first.
    QCOMPARE(bench->batchHead()->band()->text(),
             secondPortFaults.isEmpty()
                 ? QStringLiteral("Stopped: all 6 units succeeded")
                 : QStringLiteral("Stopped: 1 of 6 units failed: COM2 unit 2"));
    QCOMPARE(bench->notifications.size(), 1);
    bench->rowsView()->setCurrentRow(1);
    child<QPushButton>(bench.get(), "cmdDetails")->click();
    const QStringList detail = bench->detailView()->toPlainText().split(QLatin1Char('\n'));
    const QStringList units = detail.filter(QRegularExpression(QStringLiteral("^Unit \\d: ")));
    QCOMPARE(units.size(), 3);
    QVERIFY2(units.first().startsWith(QStringLiteral("Unit 3: Succeeded at ")),
             qPrintable(units.join(QLatin1Char('|'))));
    QCOMPARE(units.at(1).startsWith(QStringLiteral("Unit 2: Failed at ")),
             !secondPortFaults.isEmpty());
    if (!secondPortFaults.isEmpty()) {
        QVERIFY(units.at(1).endsWith(QStringLiteral(". Transmitting error.")));
        // The failed unit was to be replaced first, and while the next unit was waited for,
        // the row still told why the last one failed.
        QVERIFY2(
            seen[1].contains(UnitRowModel::replaceText(2) + QStringLiteral(" Transmitting error.")),
            qPrintable(seen[1].join(QLatin1Char('|'))));
        QVERIFY2(seen[1].contains(UnitRowModel::waitingText(3) +
                                  QStringLiteral(" Unit 2: Transmitting error.")),
                 qPrintable(seen[1].join(QLatin1Char('|'))));
    }
    for (const auto& sim : sims) {
        QTRY_COMPARE(sim->unitRecords().size(), 3);
        for (const UnitSimRecord& record : sim->unitRecords()) {
            if (!record.faultStruck)
                QCOMPARE(record.written, qint64(QFileInfo(image).size()));
        }
    }
    QCOMPARE(logEntries(ActivityLog::logPath()).size(), 6);
    QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
    QCOMPARE(ReadIni(Settings::SeveralUnitsSection, Settings::SeveralUnitsStationKey),
             QStringLiteral("1"));
}

// Stop lets the unit being programmed finish and stops the port that waits; Cancel stops the
// unit at once, which is still told to reboot.
void TestBench::stationStopAndCancel_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("result");
    QTest::newRow("stop") << "Stop" << ProgrammingDone << "1 of 1 units succeeded.";
    QTest::newRow("cancel") << "Cancel" << Canceled << "0 of 1 units succeeded, 1 canceled.";
}

void TestBench::stationStopAndCancel() {
    QFETCH(QString, button);
    QFETCH(QString, state);
    QFETCH(QString, result);
    UnitSimConfig slow;
    slow.station = true;
    slow.swapMs = 30;
    slow.blockDelayMs = 20;
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QVERIFY(startUnits({slow, silent}));
    openBench(fastEngine(60));
    setImage(bench.get(), image);
    child<QCheckBox>(bench.get(), "chkStation")->setChecked(true);
    QVERIFY(!child<QPushButton>(bench.get(), "cmdStop")->isEnabled());
    toggle(bench.get(), label(1));
    toggle(bench.get(), label(2));
    press(bench.get(), QStringLiteral("Start"));
    QTRY_VERIFY_WITH_TIMEOUT(bench->rows()->transferCount(UnitRow::Transfer::Programming) == 1,
                             RunLimitMs);
    press(bench.get(), button);
    QVERIFY(!child<QPushButton>(bench.get(), "cmdStop")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);

    QCOMPARE(bench->resultText(), result);
    QVERIFY(bench->rows()->row(0).outcome);
    QCOMPARE(bench->rows()->row(0).outcome->kind,
             button == QLatin1String("Stop") ? OutcomeKind::Succeeded : OutcomeKind::Canceled);
    QVERIFY(bench->rows()->row(0).done);
    QTRY_VERIFY(sims[0]->received().endsWith(Reboot));
    if (button == QLatin1String("Stop")) {
        // The unit that finished left with the whole image.
        QTRY_COMPARE(sims[0]->unitRecords().size(), 1);
        QCOMPARE(sims[0]->unitRecords().first().written, qint64(QFileInfo(image).size()));
    }
    QCOMPARE(logEntries(ActivityLog::logPath()).size(), 1);
    QCOMPARE(logField(logEntries(ActivityLog::logPath()).first(), QStringLiteral("Status")), state);
    // Stopped, and still telling how the unit ended; the port that never had one is stopped.
    QCOMPARE(bench->rows()->row(0).state,
             UnitRowModel::StoppedText + QLatin1Char(' ') + UnitRowModel::unitLine(1, state));
    QCOMPARE(bench->rows()->row(1).state, UnitRowModel::StoppedText);
}

// A unit whose log entry cannot be written (the log cannot grow past a file size limit) keeps
// its outcome; its row and the result line say that the entry was lost, and why.
void TestBench::lostLogEntryIsSaid() {
    QVERIFY(startUnits({UnitSimConfig{}, UnitSimConfig{}}));
    QByteArray old = crlfLines({QStringLiteral("/srv/old.bin"), QStringLiteral("Status: x")});
    old += QByteArray(8192 - old.size() - 2, 'x') + "\r\n";
    QVERIFY(writeFile(ActivityLog::logPath(), old));
    openBench();
    setImage(bench.get(), image);
    FileSizeLimit limit(old.size());
    QVERIFY(limit.active);
    runAll(bench.get(), 2);

    const QString notice = QStringLiteral("Activity log not written: File too large.");
    QCOMPARE(bench->resultText(), QStringLiteral("2 of 2 units succeeded. ") + notice);
    for (int i = 0; i < 2; ++i) {
        const UnitRow& row = bench->rows()->row(i);
        QCOMPARE(row.outcome->kind, OutcomeKind::Succeeded);
        QCOMPARE(row.state, ProgrammingDone + QLatin1Char(' ') + notice);
        QCOMPARE(outcomeLine(row), ProgrammingDone + QLatin1Char(' ') + notice);
    }
    QCOMPARE(readFile(ActivityLog::logPath()), old); // nothing of an entry was left in it
}

// Every unit that answered is a row of the production record, all of a run in one batch (the
// next Start makes another), and a row of the window shows a unit's outcome only once the
// unit's row is committed.
void TestBench::unitsLeaveTheirRows() {
    const QString path = AppPaths::programFolder() + QStringLiteral("/Kestrova.db");
    for (const char* suffix : {"", "-wal", "-shm", "-lock"})
        QFile::remove(path + QLatin1String(suffix));
    const auto recordRows = [&] {
        QMap<QString, UnitRecord> rows; // "COM2 unit 1"
        RecordReader reader;
        if (reader.openLocal(path))
            reader.rows({}, [&](const UnitRecord& row) {
                rows.insert(QStringLiteral("%1 unit %2").arg(row.port).arg(row.unit), row);
                return true;
            });
        return rows;
    };
    UnitSimConfig first;
    first.station = true;
    first.swapMs = 30;
    first.failedSwapMs = 1000; // beyond the silence a failed unit's port waits for
    UnitSimConfig second = first;
    second.unitFaults = {UnitSimFault{UnitSimFault::Kind::FailAt, 3}};
    QVERIFY(startUnits({first, second}));
    openBench();
    bench->setStationUnitLimit(2);
    setImage(bench.get(), image);
    toggle(bench.get(), QStringLiteral("Keep programming new units"));
    QStringList shownBeforeRow;
    QSet<QString> shown;
    connect(bench->rows(), &UnitRowModel::rowChanged, this, [&](int index) {
        const UnitRow& row = bench->rows()->row(index);
        if (!row.done)
            return;
        const QString unit =
            QStringLiteral("%1 unit %2").arg(label(index + 1)).arg(row.outcomeSequence);
        if (shown.contains(unit))
            return;
        shown.insert(unit);
        if (!recordRows().contains(unit))
            shownBeforeRow << unit;
    });
    runAll(bench.get(), 2);
    QCOMPARE(bench->resultText(), QStringLiteral("3 of 4 units succeeded."));
    QVERIFY2(shownBeforeRow.isEmpty(), qPrintable(shownBeforeRow.join(QLatin1Char(','))));
    QCOMPARE(shown.size(), 4);

    QMap<QString, UnitRecord> rows = recordRows();
    QCOMPARE(rows.keys(),
             (QStringList{QStringLiteral("COM1 unit 1"), QStringLiteral("COM1 unit 2"),
                          QStringLiteral("COM2 unit 1"), QStringLiteral("COM2 unit 2")}));
    const QString batch = rows.first().batch;
    for (const UnitRecord& row : rows) {
        QCOMPARE(row.batch, batch);
        QVERIFY(row.program.startsWith(QLatin1String("kestrova ")));
        QCOMPARE(row.imagePath, image);
    }
    QCOMPARE(rows.value(QStringLiteral("COM2 unit 1")).outcome, Record::Outcome::Failed);
    QCOMPARE(rows.value(QStringLiteral("COM2 unit 1")).stage, Record::Stage::Programming);
    QCOMPARE(rows.value(QStringLiteral("COM1 unit 2")).outcome, Record::Outcome::Succeeded);

    // Another Start, once on one port: a batch of its own.
    toggle(bench.get(), QStringLiteral("Keep programming new units"));
    toggle(bench.get(), label(2));
    press(bench.get(), QStringLiteral("Start"));
    QTRY_VERIFY(bench->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);
    QCOMPARE(bench->resultText(), QStringLiteral("1 of 1 units succeeded."));
    RecordReader reader;
    QVERIFY(reader.openLocal(path));
    QList<UnitRecord> all;
    reader.rows({}, [&](const UnitRecord& row) {
        all << row;
        return true;
    });
    QCOMPARE(all.size(), 5);
    QVERIFY(all.first().batch != batch); // newest first
}

// Starting, finishing and the focus coming and going never scroll the list: neither from the
// top nor from where the user scrolled it, whether Start is pressed or its mnemonic typed in
// the image field or on a row.
void TestBench::noJumps_data() {
    QTest::addColumn<QString>("from");  // where the focus is when the run starts
    QTest::addColumn<bool>("scrolled"); // the list was scrolled to its middle first
    QTest::newRow("Start pressed") << "Start" << false;
    QTest::newRow("Alt+S in the image field") << "image" << false;
    QTest::newRow("Alt+S on the first row") << "row" << false;
    QTest::newRow("Alt+S in the image field, scrolled") << "image" << true;
}

void TestBench::noJumps() {
    QFETCH(QString, from);
    QFETCH(bool, scrolled);
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QVERIFY(startUnits(SimConfigs(24, silent)));
    openBench(fastEngine(60));
    bench->resize(700, 420);
    bench->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(bench.get()));
    setImage(bench.get(), image);
    press(bench.get(), QStringLiteral("Select all"));
    QScrollBar* scroll = bench->rowsView()->scrollArea()->verticalScrollBar();
    QTRY_VERIFY(scroll->maximum() > 0);
    if (scrolled)
        scroll->setValue(scroll->maximum() / 2);
    const int at = scroll->value();
    if (from == QLatin1String("row") && !scrolled) {
        child<QWidget>(bench.get(), "chkStation")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("chkCOM1"));
    } else if (from == QLatin1String("image")) {
        child<QComboBox>(bench.get(), "cboImage")->lineEdit()->setFocus();
    }
    QCOMPARE(scroll->value(), at);
    if (from == QLatin1String("Start"))
        press(bench.get(), QStringLiteral("Start"));
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(bench->isRunning());
    QTest::qWait(2 * UnitRowsView::RepaintIntervalMs);
    QCOMPARE(scroll->value(), at);
    // The focus leaves and comes back.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    bench->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(bench.get()));
    QCOMPARE(scroll->value(), at);
    press(bench.get(), QStringLiteral("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);
    QTest::qWait(2 * UnitRowsView::RepaintIntervalMs);
    QCOMPARE(scroll->value(), at);
}

// Select all and Select none tick and untick every row; after a run the results go to the
// clipboard as tab-separated text and to a CSV file, written whole or not at all; the failed
// rows can be shown alone, and a row's detail tells it whole.
void TestBench::selectionAndResults() {
    UnitSimConfig failing;
    failing.failAtBlock = 3;
    UnitSimConfig slow;
    slow.blockDelayMs = 5;
    QVERIFY(startUnits({{}, failing, slow}));
    openBench();
    setImage(bench.get(), image);
    press(bench.get(), QStringLiteral("Select all"));
    QCOMPARE(bench->rows()->tickedRows(), (QList<int>{0, 1, 2}));
    QVERIFY(bench->rowsView()->rowWidget(2)->checkBox()->isChecked());
    press(bench.get(), QStringLiteral("Select none"));
    QVERIFY(bench->rows()->tickedRows().isEmpty());
    QVERIFY(!bench->rowsView()->rowWidget(0)->checkBox()->isChecked());
    QVERIFY(!child<QPushButton>(bench.get(), "cmdCopyResults")->isEnabled());
    // By keyboard: the mnemonic.
    bench->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(bench.get()));
    child<QWidget>(bench.get(), "cboSpeed")->setFocus();
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
    QTRY_COMPARE(bench->rows()->tickedRows(), (QList<int>{0, 1, 2}));
    press(bench.get(), QStringLiteral("Start"));
    QTRY_VERIFY(bench->isRunning());
    // The results can be taken as soon as a unit is done, while the others still run.
    QTRY_VERIFY_WITH_TIMEOUT(bench->rows()->row(1).done, RunLimitMs);
    QTRY_VERIFY(child<QPushButton>(bench.get(), "cmdCopyResults")->isEnabled());
    QVERIFY(bench->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);

    press(bench.get(), QStringLiteral("Copy results"));
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, bench->resultsText());
    const QStringList lines = copied.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(2).section(QLatin1Char('\t'), 0, 0), label(2));
    QCOMPARE(lines.at(2).section(QLatin1Char('\t'), 4, 6),
             QStringLiteral("Failed\tprogramming\tTransmitting error."));

    const QString file = dir.filePath(QStringLiteral("results.csv"));
    QFile::remove(file);
    dialogs->pathAnswers = {file};
    press(bench.get(), QStringLiteral("Export results"));
    QCOMPARE(dialogs->callsOf(QStringLiteral("save")).size(), 1);
    QCOMPARE(dialogs->callsOf(QStringLiteral("save")).first().title,
             QStringLiteral("Export Results"));
    const QStringList written =
        QString::fromUtf8(readFile(file)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(written.size(), 4);
    QVERIFY(written.first().startsWith(QStringLiteral("Port,Device,Unit,Identification,")));
    QVERIFY(written.at(2).startsWith(label(2) + QLatin1Char(',')));
    // A folder that is not there: said so, and nothing is written.
    const QString nowhere = dir.filePath(QStringLiteral("missing/results.csv"));
    dialogs->pathAnswers = {nowhere};
    press(bench.get(), QStringLiteral("Export results"));
    QVERIFY(!QFileInfo::exists(nowhere));
    QCOMPARE(dialogs->messages().size(), 1);
    QVERIFY2(dialogs->messages().first().text.startsWith(
                 QStringLiteral("The results cannot be written to ")),
             qPrintable(dialogs->messages().first().text));

    // The failed rows alone, in the window and in what assistive tools read.
    toggle(bench.get(), QStringLiteral("Show failed only"));
    QCOMPARE(bench->rowsView()->shownRows(), QList<int>{1});
    QAccessibleInterface* table =
        findAccessible(bench.get(), QAccessible::Table, QStringLiteral("Units"));
    QVERIFY(table && table->tableInterface());
    QCOMPARE(table->tableInterface()->rowCount(), 1);
    QCOMPARE(table->tableInterface()->cellAt(0, UnitRowsView::PortColumn)->text(QAccessible::Name),
             label(2));
    toggle(bench.get(), QStringLiteral("Show failed only"));
    QCOMPARE(table->tableInterface()->rowCount(), 3);

    // Enter on a row shows its detail.
    QVERIFY(!bench->detailView()->isVisible());
    QCheckBox* box = bench->rowsView()->rowWidget(1)->checkBox();
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(bench->detailView()->isVisible());
    const QString detail = bench->detailView()->toPlainText();
    QVERIFY2(detail.startsWith(label(2)), qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("Outcome: Failed: Transmitting error.")),
             qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral("Unit 1: Failed at ")), qPrintable(detail));
}

// What a screen reader reads of the rows: a table whose cells are named by their column's
// heading and their whole text, the check box by the port with its Toggle action, the bar a
// read-only value with no action; the rows out of view are offscreen. The window is a frame
// and the result line is named by its text.
void TestBench::accessibleTable() {
    UnitSimConfig silent;
    silent.neverAnswer = true;
    // The discovery lists COM1 to COM16.
    QVERIFY(startUnits(SimConfigs(16, silent)));
    openBench(fastEngine(60));
    bench->resize(700, 440);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(bench.get());
    QCOMPARE(window->role(), QAccessible::Window);
    QAccessibleInterface* table =
        findAccessible(bench.get(), QAccessible::Table, QStringLiteral("Units"));
    QVERIFY(table && table->tableInterface());
    QAccessibleTableInterface* cells = table->tableInterface();
    QCOMPARE(cells->rowCount(), 16);
    QCOMPARE(cells->columnCount(), int(UnitRowsView::ColumnCount));
    QCOMPARE(table->childCount(), 17 * int(UnitRowsView::ColumnCount));
    for (int column = 0; column < UnitRowsView::ColumnCount; ++column) {
        QAccessibleInterface* header = table->child(column);
        QCOMPARE(header->role(), QAccessible::ColumnHeader);
        QCOMPARE(header->text(QAccessible::Name), UnitRowsView::heading(column));
        QCOMPARE(header->parent(), table);
        QCOMPARE(table->indexOfChild(header), column);
        QAccessibleInterface* cell = cells->cellAt(3, column);
        QVERIFY(cell && cell->tableCellInterface());
        QCOMPARE(cell->parent(), table);
        QCOMPARE(cell->tableCellInterface()->rowIndex(), 3);
        QCOMPARE(cell->tableCellInterface()->columnIndex(), column);
        QCOMPARE(cell->tableCellInterface()->columnHeaderCells(),
                 QList<QAccessibleInterface*>{header});
        QCOMPARE(table->indexOfChild(cell), 4 * int(UnitRowsView::ColumnCount) + column);
        QCOMPARE(table->child(table->indexOfChild(cell)), cell);
    }
    QAccessibleInterface* box = cells->cellAt(3, UnitRowsView::PortColumn);
    QCOMPARE(box->role(), QAccessible::CheckBox);
    QCOMPARE(box->text(QAccessible::Name), label(4));
    QVERIFY(box->actionInterface() && box->actionInterface()->actionNames().contains(
                                          QAccessibleActionInterface::toggleAction()));
    QAccessibleInterface* bar = cells->cellAt(3, UnitRowsView::ProgressColumn);
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QVERIFY(bar->valueInterface());
    QVERIFY(bar->state().readOnly);
    QVERIFY(!bar->actionInterface());
    QCOMPARE(cells->cellAt(3, UnitRowsView::DeviceColumn)->text(QAccessible::Name),
             QStringLiteral("Device: ") + bench->rows()->row(3).port.device);
    QCOMPARE(cells->cellAt(3, UnitRowsView::OutcomeColumn)->text(QAccessible::Name),
             QStringLiteral("Outcome"));
    // The first rows show, the last do not.
    QVERIFY(!cells->cellAt(0, UnitRowsView::StateColumn)->state().offscreen);
    QVERIFY(cells->cellAt(15, UnitRowsView::StateColumn)->state().offscreen);
    QVERIFY(cells->cellAt(15, UnitRowsView::PortColumn)->state().offscreen);

    // A run: the state is named whole, whatever the column shows of it.
    setImage(bench.get(), image);
    toggle(bench.get(), label(1));
    press(bench.get(), QStringLiteral("Start"));
    QTRY_VERIFY(bench->rows()->row(0).state.startsWith(QStringLiteral("Waiting for response")));
    bench->rowsView()->flush();
    const QString state = bench->rows()->row(0).state;
    QCOMPARE(cells->cellAt(0, UnitRowsView::StateColumn)->text(QAccessible::Name),
             QStringLiteral("State: ") + state);
    QCOMPARE(cells->cellAt(0, UnitRowsView::PortColumn)->text(QAccessible::Description), state);
    press(bench.get(), QStringLiteral("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(!bench->isRunning(), RunLimitMs);
    QAccessibleInterface* result =
        findAccessible(bench.get(), QAccessible::StaticText,
                       QStringLiteral("0 of 1 units succeeded, 1 canceled."));
    QVERIFY(result);
    QAccessibleInterface* band = findAccessible(bench.get(), QAccessible::StatusBar,
                                                QStringLiteral("The unit was canceled"));
    QVERIFY(band);
}

QTEST_MAIN(TestBench)
#include "tst_frmbench.moc"
