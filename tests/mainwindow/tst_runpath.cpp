// SPDX-License-Identifier: MIT
// The main window's run from the event loop: the run goes on after the command that started it
// has returned, its events, its question and its message boxes all come from the one event
// loop (never a nested one), closing the window in each phase of a run stops it and ends the
// program, the bar reads what it shows after every outcome, and the run's end is shown only
// once its unit's row is in the production record. The window programs the
// simulated unit on a pseudo-terminal; the question and the boxes are the desktop's own.
#include "engine/serialflash.h"
#include "fastengine.h"
#include "kestrova_version.h"
#include "mainwindow/frmmain.h"
#include "platform/apppaths.h"
#include "record/recordquery.h"
#include "record/recordstore.h"
#include "settings/gui/instancechannel.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"
#include "support/imagebuilder.h"
#include "support/programloop.h"
#include "unitsim/unitsim.h"
#include "widgets/percentbar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(UnitSimConfig)

namespace {

const QString ProgrammingDone = QStringLiteral("Programming was completed successfully.");
const QString ReadBackFailed = QStringLiteral("Verifying error: Transmitting error.");

QString recordPath() {
    return AppPaths::programFolder() + QStringLiteral("/Kestrova.db");
}

QList<UnitRecord> recordRows() {
    QList<UnitRecord> rows;
    RecordReader reader;
    if (reader.openLocal(recordPath()))
        reader.rows({}, [&](const UnitRecord& row) {
            rows << row;
            return true;
        });
    return rows;
}

void removeRecord() {
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
        QFile::remove(recordPath() + QLatin1String(suffix));
        QDir(recordPath() + QLatin1String(suffix)).removeRecursively();
    }
}

int loopLevel() {
    return QThread::currentThread()->loopLevel();
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString logPath() {
    return AppPaths::programFolder() + QStringLiteral("/Kestrova.log");
}

// A message box the window showed, as it was when it showed.
struct SeenBox {
    QString title;
    QString text;
    Qt::WindowModality modality = Qt::NonModal;
    int loopLevel = 0;
};

// Watches for the message boxes the window shows through the desktop's dialogs (no script is
// installed) and answers each with the button `answer` names; NoButton leaves it open.
class BoxWatcher : public QObject {
public:
    QList<SeenBox> seen;
    std::function<QMessageBox::StandardButton(const SeenBox&)> answer;

    BoxWatcher() {
        connect(&m_poll, &QTimer::timeout, this, &BoxWatcher::poll);
        m_poll.start(5);
    }

    QStringList titles() const {
        QStringList list;
        for (const SeenBox& box : seen)
            list << box.title;
        return list;
    }
    bool anyShowing() const { return showing() != nullptr; }

private:
    static QMessageBox* showing() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible())
                return box;
        }
        return nullptr;
    }

    void poll() {
        QMessageBox* box = showing();
        if (!box || box == m_last)
            return;
        m_last = box;
        const SeenBox found{box->windowTitle(), box->text(), box->windowModality(), loopLevel()};
        seen << found;
        const QMessageBox::StandardButton button = answer ? answer(found) : QMessageBox::Ok;
        if (button != QMessageBox::NoButton && box->button(button))
            box->button(button)->click();
    }

    QTimer m_poll;
    QPointer<QMessageBox> m_last;
};

} // namespace

class TestRunPath : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<UnitSim> sim;
    std::unique_ptr<frmMain> window;
    QString image;

    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QLatin1String(name));
    }
    QString status() { return child<QLabel>("lblStatus")->text(); }

    // A window on a fresh settings file whose COM1 is the simulated unit.
    void start(const UnitSimConfig& config, const QString& verify, int unitWaitSeconds = 5) {
        QFile::remove(AppPaths::iniFilePath());
        QFile::remove(logPath());
        sim = std::make_unique<UnitSim>(config);
        QString error;
        QVERIFY2(sim->start(&error), qPrintable(error));
        WriteIni(Settings::PortMapSection, Settings::PortMapAutoKey, Settings::No);
        WriteIni(Settings::PortMapSection, Settings::portMapKey(1), sim->slavePath());
        WriteIni(Settings::ComPortSection, Settings::ComKey, QStringLiteral("1"));
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, QStringLiteral("0"));
        WriteIni(Settings::OptionsSection, Settings::VerifyKey, verify);
        WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogAll);
        window = std::make_unique<frmMain>();
        window->serialFlash()->setTimeouts(fastEngine(unitWaitSeconds));
        window->setTimings({10, 5, 5});
        window->setInstanceTimeLimit(10000);
        image = dir.filePath(QStringLiteral("image.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image(65536, 17)));
    }

    // The unit refuses its third block from now on (its memory stays as programmed).
    void failFromBlock3() {
        UnitSimConfig config = sim->config();
        config.memory = sim->memory();
        config.failAtBlock = 3;
        sim->setConfig(config);
    }

    // Runs `act` inside an event loop of this test's own and lets it go until the window's run
    // has ended; false when that takes longer than the limit.
    bool runInLoop(const std::function<void()>& act, int limitMs = 30000) {
        QEventLoop loop;
        bool ended = false;
        connect(window.get(), &frmMain::runEnded, &loop, [&] {
            ended = true;
            loop.quit();
        });
        QTimer::singleShot(0, &loop, act);
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
        return ended;
    }

private Q_SLOTS:
    void cleanup() {
        window.reset();
        sim.reset();
    }

    void runsFromTheEventLoop_data();
    void runsFromTheEventLoop();
    void closeInEachPhase_data();
    void closeInEachPhase();
    void barReadsWhatItShows_data();
    void barReadsWhatItShows();
    void runLeavesItsRow_data();
    void runLeavesItsRow();
    void recordWarningAfterTheRun();
};

// The run goes on after start-up's command-line Download has returned; every event of the
// engine and every box of the run (the verification question, the error boxes) comes from the
// loop that started it, one level deep: no loop is nested for the run, nor for its boxes,
// which are modal to the window only.
void TestRunPath::runsFromTheEventLoop_data() {
    QTest::addColumn<QString>("verify");
    QTest::addColumn<QString>("fault"); // "", "programming", "read-back"
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("finalStatus");
    QTest::addColumn<QString>("lastLine");
    const QString verification = QStringLiteral("Verification");
    QTest::newRow("programmed") << "0"
                                << "" << QMessageBox::Yes << QStringList() << ProgrammingDone
                                << "Now rebooting the unit...";
    QTest::newRow("verified") << "1"
                              << "" << QMessageBox::Yes << QStringList{verification}
                              << ProgrammingDone << "Verifying was successfully.";
    QTest::newRow("verification declined") << "1"
                                           << "" << QMessageBox::No << QStringList{verification}
                                           << ProgrammingDone << "Now rebooting the unit...";
    QTest::newRow("read-back fails") << "1"
                                     << "read-back" << QMessageBox::Yes
                                     << QStringList{verification, QStringLiteral("Verifying Error")}
                                     << ReadBackFailed << ReadBackFailed;
    QTest::newRow("programming fails")
        << "1"
        << "programming" << QMessageBox::Yes << QStringList{QStringLiteral("Transmitting Error")}
        << "Transmitting error."
        << "Transmitting error.";
}

void TestRunPath::runsFromTheEventLoop() {
    QFETCH(QString, verify);
    QFETCH(QString, fault);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QStringList, boxes);
    UnitSimConfig config;
    if (fault == QLatin1String("programming"))
        config.failAtBlock = 5;
    start(config, verify);

    QList<int> levels; // at each of the engine's events
    const auto record = [&] { levels << loopLevel(); };
    SerialFlash* engine = window->serialFlash();
    connect(engine, &SerialFlash::Message, this, record);
    connect(engine, &SerialFlash::Progress, this, record);
    connect(engine, &SerialFlash::Timing, this, record);
    BoxWatcher watcher;
    watcher.answer = [&](const SeenBox& box) {
        if (box.title != QLatin1String("Verification"))
            return QMessageBox::Ok;
        if (fault == QLatin1String("read-back"))
            failFromBlock3();
        return answer;
    };
    int outer = -1;
    bool runningAfterStartUp = false;
    QVERIFY(runInLoop([&] {
        outer = loopLevel();
        QVERIFY(window->startUp(image));
        runningAfterStartUp = window->isRunning();
    }));

    QCOMPARE(outer, 1);
    QVERIFY(runningAfterStartUp);
    QVERIFY(!levels.isEmpty());
    QCOMPARE(levels, QList<int>(levels.size(), outer));
    QCOMPARE(watcher.titles(), boxes);
    for (const SeenBox& box : watcher.seen) {
        QCOMPARE(box.loopLevel, outer);
        QCOMPARE(box.modality, Qt::WindowModal);
    }
    if (boxes.contains(QStringLiteral("Verifying Error")))
        QCOMPARE(watcher.seen.last().text, ReadBackFailed);
    QTEST(status(), "finalStatus");
    const QStringList lines = window->displayText().split(QStringLiteral("\r\n"));
    QTEST(lines.value(lines.size() - 2), "lastLine");
    QVERIFY(!QFileInfo::exists(frmMain::verifyFilePath()));
    QVERIFY(!window->isRunning());
    QVERIFY(!watcher.anyShowing());
}

// Closing the window stops the run while it waits for the unit and at the box of a failed
// run, and the program ends once the run has taken its last steps. From the first block of a
// Download to its end (the verification question and the read-back included) closing is
// refused and the run goes on; only a newer copy's close request gets the question closed,
// which answers it No, and then the window closes. A newer copy hears "closed" only after
// the shut-down, "refused" when the window stays.
void TestRunPath::closeInEachPhase_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("newerCopy");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("logged"); // in the log entry; empty: no entry
    QTest::addColumn<QString>("notLogged");
    const QString done = QStringLiteral("Status: ") + ProgrammingDone;
    QTest::newRow("waiting for the unit") << "waiting" << false << false << ""
                                          << "";
    QTest::newRow("verification question")
        << "question" << false << true << done << "Verification:";
    QTest::newRow("verification question, newer copy")
        << "question" << true << false << done << "Verification:";
    QTest::newRow("read-back") << "read-back" << false << true
                               << "Verification: Verifying was successfully."
                               << "";
    QTest::newRow("read-back, newer copy")
        << "read-back" << true << true << "Verification: Verifying was successfully."
        << "";
    QTest::newRow("box of a failed run") << "box" << false << false << "Status: Transmitting error."
                                         << "";
    QTest::newRow("box of a failed run, newer copy")
        << "box" << true << false << "Status: Transmitting error."
        << "";
}

void TestRunPath::closeInEachPhase() {
    QFETCH(QString, phase);
    QFETCH(bool, newerCopy);
    QFETCH(bool, refused);
    QFETCH(QString, logged);
    QFETCH(QString, notLogged);
    UnitSimConfig config;
    config.neverAnswer = phase == QLatin1String("waiting");
    if (phase == QLatin1String("box"))
        config.failAtBlock = 5;
    start(config, QStringLiteral("1"), 60);

    InstanceChannel::CloseOutcome outcome = InstanceChannel::CloseOutcome::NoInstance;
    std::unique_ptr<QThread> newer;
    bool closeTried = false;
    bool closeAccepted = false;
    const auto closeNow = [&] {
        if (closeTried)
            return;
        closeTried = true;
        if (!newerCopy) {
            closeAccepted = window->close();
            return;
        }
        const QString title = ApplicationTitle();
        newer.reset(QThread::create(
            [&outcome, title] { outcome = InstanceChannel().CloseWindowByTitle(title, 20000); }));
        newer->start();
    };
    SerialFlash* engine = window->serialFlash();
    connect(engine, &SerialFlash::Timing, this, [&] {
        if (phase == QLatin1String("waiting"))
            closeNow();
    });
    connect(engine, &SerialFlash::Progress, this, [&](qint16 block) {
        if (phase == QLatin1String("read-back") && window->Verifying && block == 3)
            closeNow();
    });
    BoxWatcher watcher;
    watcher.answer = [&](const SeenBox&) {
        if (phase == QLatin1String("read-back"))
            return QMessageBox::Yes;
        closeNow();
        // A close that was refused leaves the question to the operator, who declines.
        return phase == QLatin1String("question") && !newerCopy ? QMessageBox::No
                                                                : QMessageBox::NoButton;
    };

    // A window that closes ends the program; one that refused ends only its run.
    const auto act = [&] { QVERIFY(window->startUp(image)); };
    QVERIFY(refused ? runInLoop(act) : ProgramEnds(act, 30000));
    if (newer)
        QVERIFY(newer->wait(30000));
    QVERIFY(closeTried);
    QCOMPARE(window->hasShutDown(), !refused);
    QCOMPARE(window->isVisible(), refused);
    QVERIFY(!closeAccepted);
    QVERIFY(!window->isRunning());
    if (newerCopy)
        QCOMPARE(outcome, refused ? InstanceChannel::CloseOutcome::Refused
                                  : InstanceChannel::CloseOutcome::Closed);
    QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("No"));
    QVERIFY(!QFileInfo::exists(frmMain::verifyFilePath()));
    const QString log = readAll(logPath());
    if (logged.isEmpty())
        QVERIFY2(log.isEmpty(), qPrintable(log));
    else
        QVERIFY2(log.contains(logged + QStringLiteral("\r\n")), qPrintable(log));
    if (!notLogged.isEmpty())
        QVERIFY2(!log.contains(notLogged), qPrintable(log));
    QVERIFY(!watcher.anyShowing());
}

// After every outcome a screen reader reads the bar as it is drawn: a full bar as its text, a
// bar the run blanked (a failure, a cancel, no contact) as nothing at all.
void TestRunPath::barReadsWhatItShows_data() {
    QTest::addColumn<UnitSimConfig>("unit");
    QTest::addColumn<QString>("verify");
    QTest::addColumn<QString>("change"); // of the unit before its read-back
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("finalStatus");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("valueText");
    const UnitSimConfig unit;
    UnitSimConfig failing;
    failing.failAtBlock = 5;
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QTest::newRow("programmed") << unit << "0"
                                << "" << false << ProgrammingDone << true << "100%";
    QTest::newRow("verified") << unit << "1"
                              << "" << false << ProgrammingDone << true << "100%";
    QTest::newRow("bytes differ") << unit << "1"
                                  << "differ" << false << "Verifying error: 1 bytes are different."
                                  << false << "";
    QTest::newRow("read-back fails") << unit << "1"
                                     << "fail" << false << ReadBackFailed << false << "";
    QTest::newRow("transmitting error") << failing << "0"
                                        << "" << false << "Transmitting error." << false << "";
    QTest::newRow("no answer") << silent << "0"
                               << "" << false << "Timeout." << false << "";
    QTest::newRow("cancelled while waiting")
        << silent << "0"
        << "" << true << "Programming was canceled." << false << "";
}

void TestRunPath::barReadsWhatItShows() {
    QFETCH(UnitSimConfig, unit);
    QFETCH(QString, verify);
    QFETCH(QString, change);
    QFETCH(bool, cancel);
    QFETCH(bool, shown);
    start(unit, verify, 1);
    ScriptedDialogs dialogs;
    dialogs.questionAnswer = QMessageBox::Yes;
    dialogs.onMessage = [&](const ScriptedDialogs::Call& call) {
        if (call.title != QLatin1String("Verification"))
            return;
        if (change == QLatin1String("fail")) {
            failFromBlock3();
        } else if (change == QLatin1String("differ")) {
            UnitSimConfig config = sim->config();
            config.memory = sim->memory();
            config.memory[0x1234] = char(~config.memory[0x1234]);
            sim->setConfig(config);
        }
    };
    connect(window->serialFlash(), &SerialFlash::Timing, this, [&] {
        if (cancel && window->isRunning() &&
            child<QPushButton>("cmdQuit")->text() == QLatin1String("&Cancel"))
            child<QPushButton>("cmdQuit")->click();
    });
    QVERIFY(runInLoop([&] { window->startUp(image); }));

    QTEST(status(), "finalStatus");
    PercentBar* bar = child<PercentBar>("PercentBar1");
    QCOMPARE(bar->BackColor() != bar->ForeColor(), shown);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(face && face->valueInterface());
    QCOMPARE(bool(face->state().invisible), !shown);
    QCOMPARE(face->valueInterface()->currentValue().toInt(), shown ? 100 : 0);
    QTEST(face->text(QAccessible::Value), "valueText");
}

// Every run whose unit answered is one row, the verification in its own columns; the end of
// the run (the status line, the boxes, runEnded) comes once the row is committed, also while
// another program holds the record up.
void TestRunPath::runLeavesItsRow_data() {
    QTest::addColumn<QString>("verify");
    QTest::addColumn<QString>("fault"); // "", "programming", "no unit"
    QTest::addColumn<int>("lockMs");    // another writer holds the record this long from the start
    QTest::addColumn<int>("outcome");   // Record::Outcome; -1: no row
    QTest::addColumn<bool>("verified");
    QTest::newRow("programmed") << "0"
                                << "" << 0 << int(Record::Outcome::Succeeded) << false;
    QTest::newRow("verified") << "1"
                              << "" << 0 << int(Record::Outcome::Succeeded) << true;
    QTest::newRow("programming fails")
        << "0"
        << "programming" << 0 << int(Record::Outcome::Failed) << false;
    QTest::newRow("no unit") << "0"
                             << "no unit" << 0 << -1 << false;
    QTest::newRow("record held up by another writer")
        << "0"
        << "" << 1500 << int(Record::Outcome::Succeeded) << false;
}

void TestRunPath::runLeavesItsRow() {
    QFETCH(QString, verify);
    QFETCH(QString, fault);
    QFETCH(int, lockMs);
    QFETCH(int, outcome);
    QFETCH(bool, verified);
    removeRecord();
    UnitSimConfig config;
    config.failAtBlock = fault == QLatin1String("programming") ? 5 : -1;
    config.neverAnswer = fault == QLatin1String("no unit");
    start(config, verify, 1);

    std::unique_ptr<QSqlDatabase> writer;
    QElapsedTimer held;
    if (lockMs > 0) {
        {
            RecordStoreOptions options;
            options.path = recordPath();
            RecordStore store(options);
            store.submit(UnitRecord());
            QVERIFY(store.shutdown(5000));
        }
        writer = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer")));
        writer->setDatabaseName(recordPath());
        QVERIFY(writer->open());
        QVERIFY(QSqlQuery(*writer).exec(QStringLiteral("BEGIN IMMEDIATE")));
        held.start();
        QTimer::singleShot(lockMs, this,
                           [&] { QSqlQuery(*writer).exec(QStringLiteral("ROLLBACK")); });
    }
    const qsizetype before = recordRows().size();
    BoxWatcher watcher;
    watcher.answer = [](const SeenBox& box) {
        return box.title == QLatin1String("Verification") ? QMessageBox::Yes : QMessageBox::Ok;
    };
    qsizetype rowsAtEnd = -1;
    qint64 endedMs = -1;
    connect(window.get(), &frmMain::runEnded, this, [&] {
        rowsAtEnd = recordRows().size();
        endedMs = held.isValid() ? held.elapsed() : 0;
    });
    QVERIFY(runInLoop([&] { QVERIFY(window->startUp(image)); }));
    if (writer) {
        writer->close();
        writer.reset();
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    }

    const QList<UnitRecord> rows = recordRows();
    QCOMPARE(rows.size() - before, outcome < 0 ? 0 : 1);
    QCOMPARE(rowsAtEnd, rows.size());
    QVERIFY2(endedMs >= lockMs, qPrintable(QString::number(endedMs)));
    if (outcome < 0)
        return;
    const UnitRecord& row = rows.first();
    QCOMPARE(int(row.outcome), outcome);
    QCOMPARE(row.program, QStringLiteral("kestrova ") + QLatin1String(KestrovaVersion::Text));
    QCOMPARE(row.port, QStringLiteral("COM1"));
    QCOMPARE(row.device, sim->slavePath());
    QCOMPARE(row.unit, 1);
    QCOMPARE(row.operation, Record::Operation::Download);
    QCOMPARE(row.imagePath, image);
    QCOMPARE(row.imageSize, qint64(65536));
    QCOMPARE(row.verified, verified);
    QCOMPARE(row.verifyResult,
             verified ? QStringLiteral("Verifying was successfully.") : QString());
    QCOMPARE(row.exitStatus, outcome == int(Record::Outcome::Succeeded) ? 0 : 2);
    QCOMPARE(row.stage, outcome == int(Record::Outcome::Succeeded) ? Record::Stage::None
                                                                   : Record::Stage::Programming);
}

// A record that cannot be written: the run ends as always, and a box that holds up nothing
// says so once the run is over, once.
void TestRunPath::recordWarningAfterTheRun() {
    removeRecord();
    QVERIFY(QDir().mkpath(recordPath())); // a folder where the file should be
    start(UnitSimConfig(), QStringLiteral("0"));
    BoxWatcher watcher;
    int shownDuringRun = 0;
    connect(window->serialFlash(), &SerialFlash::Message, this,
            [&] { shownDuringRun += int(watcher.seen.size()); });
    QVERIFY(runInLoop([&] { QVERIFY(window->startUp(image)); }));
    QCOMPARE(status(), ProgrammingDone);
    QTRY_COMPARE(watcher.titles(), QStringList{QStringLiteral("Production Record")});
    QCOMPARE(shownDuringRun, 0);
    QCOMPARE(watcher.seen.first().modality, Qt::NonModal);
    QVERIFY(watcher.seen.first().text.startsWith(QLatin1String("The production record ")));

    // The next run meets the same fault: no second box.
    QVERIFY(runInLoop([&] { window->RunOperation(); }));
    QTest::qWait(100);
    QCOMPARE(watcher.seen.size(), 1);
    removeRecord();
}

QTEST_MAIN(TestRunPath)
#include "tst_runpath.moc"
