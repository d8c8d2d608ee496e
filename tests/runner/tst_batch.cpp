// SPDX-License-Identifier: MIT
// A batch that runs each unit once: several units at once in one event loop, in-process, each
// simulated unit on its own pseudo-terminal, each engine on its own device.
#include "activitylog/activitylog.h"
#include "fasttimeouts.h"
#include "fixtures/deviceserver.h"
#include "fixtures/hostiledeviceserver.h"
#include "fixtures/portmaptext.h"
#include "runner/batch.h"
#include "runner/portresolver.h"
#include "runner/unitrun.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

Q_DECLARE_METATYPE(UnitSimConfig)
Q_DECLARE_METATYPE(Batch::Mode)
Q_DECLARE_METATYPE(HostileDeviceServer::Behaviour)

namespace {

const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");

// Runs the batch until every unit is done; false when that takes longer than the limit.
bool runAll(Batch& batch, int limitMs = 60000) {
    QEventLoop loop;
    bool done = false;
    QObject::connect(&batch, &Batch::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    batch.start();
    if (!done)
        loop.exec();
    return done;
}

const UnitRun* unitOf(const Batch& batch, int index) {
    return batch.ports().at(index)->run();
}

int blockRequests(const UnitSim& sim) {
    int count = 0;
    for (const QByteArray& request : sim.requests()) {
        if (request.size() == 262 && quint8(request.at(2)) == 0x03)
            ++count;
    }
    return count;
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void manyUnits_data();
    void manyUnits();
    void resolverLimits_data();
    void resolverLimits();
    void silentNetworkPortsHoldUpNobody();
    void eachUnitHasItsOwnTime();
    void cancelAll();
    void lostLineReasonIsTold_data();
    void lostLineReasonIsTold();
    void closingLines_data();
    void closingLines();
    void verificationEnds_data();
    void verificationEnds();
    void emptyBatchFinishes_data();
    void emptyBatchFinishes();

private:
    QList<UnitSim*> startUnits(const QList<UnitSimConfig>& configs);
    QString writeImage(const QByteArray& bytes);
    // A download of `image` with short limits that writes no log.
    RunPlan quietPlan(const QByteArray& image);

    QTemporaryDir dir;
    std::vector<std::unique_ptr<UnitSim>> sims;
};

void TestBatch::init() {
    QVERIFY(dir.isValid());
    QVERIFY(writeSettingsFile(portMapText({})));
}

void TestBatch::cleanup() {
    sims.clear();
}

QList<UnitSim*> TestBatch::startUnits(const QList<UnitSimConfig>& configs) {
    QList<UnitSim*> started;
    for (const UnitSimConfig& config : configs) {
        auto sim = std::make_unique<UnitSim>(config);
        if (!sim->start())
            return {};
        started.append(sim.get());
        sims.push_back(std::move(sim));
    }
    return started;
}

QString TestBatch::writeImage(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("Image.bin"));
    return ImageBuilder::writeFile(path, bytes) ? path : QString();
}

RunPlan TestBatch::quietPlan(const QByteArray& image) {
    RunPlan plan;
    plan.file = writeImage(image);
    plan.writeLog = false;
    plan.timeouts = fastTimeouts();
    return plan;
}

// Past the sixteen COM numbers every device path still gets a label of its own, and every
// engine talks to its own device: each unit is programmed exactly once.
void TestBatch::manyUnits_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("verify");
    QTest::newRow("24 units") << 24 << true;
    QTest::newRow("64 units") << PortResolver::MaxPorts << false;
}

void TestBatch::manyUnits() {
    QFETCH(int, count);
    QFETCH(bool, verify);
    const QList<UnitSim*> units = startUnits(QList<UnitSimConfig>(count));
    QCOMPARE(units.size(), count);
    QStringList paths;
    for (const UnitSim* sim : units)
        paths << sim->slavePath();
    const PortResolver::Resolution resolution = PortResolver::resolve(paths);
    QVERIFY2(resolution.error.isEmpty(), qPrintable(resolution.error));
    QCOMPARE(resolution.ports.size(), count);

    const QByteArray image = ImageBuilder::family1Image(65536, 9);
    RunPlan plan = quietPlan(image);
    plan.verify = verify;
    Batch runner(plan);
    for (const UnitPort& port : resolution.ports)
        runner.addPort(port);
    QVERIFY(runAll(runner));

    QSet<QString> labels;
    for (int i = 0; i < count; ++i) {
        const UnitRun* unit = unitOf(runner, i);
        labels.insert(unit->port().label);
        QCOMPARE(unit->port().device, paths.at(i));
        QVERIFY(unit->result().outcome.succeeded());
        const UnitSim& sim = *units.at(i);
        QCOMPARE(sim.memory().left(image.size()), image);
        QCOMPARE(blockRequests(sim), 256);
        QTRY_COMPARE(sim.rebootCount(), verify ? 2 : 1);
    }
    QCOMPARE(labels.size(), count);
}

void TestBatch::resolverLimits_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error"); // empty: resolved
    QTest::newRow("the most ports") << PortResolver::MaxPorts << QString();
    QTest::newRow("one port too many")
        << PortResolver::MaxPorts + 1
        << QStringLiteral("--port: at most %1 ports at once (%2 given).")
               .arg(PortResolver::MaxPorts)
               .arg(PortResolver::MaxPorts + 1);
}

// Labels are unique and never reused: a reached limit is an error, never a number twice.
void TestBatch::resolverLimits() {
    QFETCH(int, count);
    QFETCH(QString, error);
    QVERIFY(writeSettingsFile(
        portMapText({QStringLiteral("COM2=/dev/null"), QStringLiteral("COM3=/dev/zero")})));
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << dir.filePath(QStringLiteral("device-%1").arg(i));
    const PortResolver::Resolution resolution = PortResolver::resolve(texts);
    QCOMPARE(resolution.error, error);
    if (!error.isEmpty()) {
        QVERIFY(resolution.ports.isEmpty());
        return;
    }
    QSet<int> numbers;
    for (const UnitPort& port : resolution.ports) {
        QVERIFY(port.number != 2 && port.number != 3); // the map's numbers stay the map's
        QCOMPARE(port.label, QStringLiteral("COM%1").arg(port.number));
        numbers.insert(port.number);
    }
    QCOMPARE(numbers.size(), count);
    QCOMPARE(resolution.ports.first().label, QStringLiteral("COM1"));
    QCOMPARE(resolution.ports.at(1).label, QStringLiteral("COM4"));
}

// Two network ports whose servers take the connection and never answer open within their own
// time limit; the local unit beside them is programmed meanwhile, as if it were alone.
void TestBatch::silentNetworkPortsHoldUpNobody() {
    qputenv("KESTROVA_TEST_NET_OPEN_MS", "3000");
    const QList<UnitSim*> units = startUnits({UnitSimConfig{}});
    QCOMPARE(units.size(), 1);
    FakeDeviceServer first(FakeDeviceServer::Silent);
    FakeDeviceServer second(FakeDeviceServer::Silent);
    const PortResolver::Resolution resolution =
        PortResolver::resolve({first.name(), units.first()->slavePath(), second.name()});
    QVERIFY2(resolution.error.isEmpty(), qPrintable(resolution.error));

    const RunPlan plan = quietPlan(ImageBuilder::family1Image());
    Batch runner(plan);
    for (const UnitPort& port : resolution.ports)
        runner.addPort(port);
    QList<QString> order;
    connect(&runner, &Batch::unitFinished, this, [&order](BatchPort* port, int, const UnitResult&) {
        order.append(port->port().label);
    });
    QVERIFY(runAll(runner));
    qunsetenv("KESTROVA_TEST_NET_OPEN_MS");

    const UnitRun* local = unitOf(runner, 1);
    QVERIFY(local->result().outcome.succeeded());
    QCOMPARE(order.value(0), local->port().label); // done before either open gave up
    for (const int network : {0, 2}) {
        const UnitResult& result = unitOf(runner, network)->result();
        QCOMPARE(result.outcome.cause, FailureCause::NotReached);
        QCOMPARE(result.outcome.stage, RunStage::Contact);
        QVERIFY2(result.outcome.text.contains(QLatin1String("cannot be opened")),
                 qPrintable(result.outcome.text));
    }
    // One connection a run: the port is not tried first and opened again afterwards.
    QCOMPARE(first.connections, 1);
    QCOMPARE(second.connections, 1);
}

// A unit that fails early is done at its own time, not at the time of the slowest unit.
void TestBatch::eachUnitHasItsOwnTime() {
    UnitSimConfig failing;
    failing.failAtBlock = 2;
    UnitSimConfig slow;
    slow.blockDelayMs = 4;
    const QList<UnitSim*> units = startUnits({failing, slow});
    QCOMPARE(units.size(), 2);
    const PortResolver::Resolution resolution =
        PortResolver::resolve({units[0]->slavePath(), units[1]->slavePath()});
    const RunPlan plan = quietPlan(ImageBuilder::family1Image());
    Batch runner(plan);
    for (const UnitPort& port : resolution.ports)
        runner.addPort(port);
    qint64 failedAtItsEnd = -1;
    connect(&runner, &Batch::unitFinished, this, [&](BatchPort* port, int, const UnitResult&) {
        if (port->run() == unitOf(runner, 0))
            failedAtItsEnd = port->run()->elapsedMs();
    });
    QVERIFY(runAll(runner));

    const UnitResult& failed = unitOf(runner, 0)->result();
    const UnitResult& succeeded = unitOf(runner, int(runner.ports().size()) - 1)->result();
    QCOMPARE(failed.outcome,
             UnitOutcome::failure(RunStage::Programming, FailureCause::TransmitError,
                                  QStringLiteral("Transmitting error.")));
    QVERIFY(succeeded.outcome.succeeded());
    // The failed unit's time stopped at its own end, well before the slow unit's.
    QCOMPARE(failed.elapsedMs, failedAtItsEnd);
    QCOMPARE(unitOf(runner, 0)->elapsedMs(), failedAtItsEnd);
    QVERIFY2(failed.elapsedMs < succeeded.elapsedMs,
             qPrintable(QStringLiteral("failed %1 ms, slow %2 ms")
                            .arg(failed.elapsedMs)
                            .arg(succeeded.elapsedMs)));
}

// Cancelling every unit: each ends as cancelled, and each unit is still told to reboot.
void TestBatch::cancelAll() {
    UnitSimConfig slow;
    slow.blockDelayMs = 20;
    const QList<UnitSim*> units = startUnits({slow, slow, slow});
    QCOMPARE(units.size(), 3);
    QStringList paths;
    for (const UnitSim* sim : units)
        paths << sim->slavePath();
    RunPlan plan;
    plan.operation = Operation::Upload;
    plan.file = dir.filePath(QStringLiteral("up.bin"));
    plan.uploadBlocks = 256;
    plan.writeLog = false;
    plan.timeouts = fastTimeouts();
    Batch runner(plan);
    for (const UnitPort& port : PortResolver::resolve(paths).ports) {
        UnitRun* unit = runner.addPort(port)->run();
        connect(unit, &UnitRun::progress, this, [&runner](int block, int) {
            if (block == 5)
                runner.cancel();
        });
    }
    QVERIFY(runAll(runner));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(unitOf(runner, i)->result().outcome,
                 UnitOutcome::cancel(RunStage::Upload, QStringLiteral("Uploading was canceled.")));
        QTRY_VERIFY(units.at(i)->received().endsWith(Reboot));
    }
    QVERIFY(!QFile::exists(plan.file));
}

// A line lost during the run: its reason follows the engine's last line. Where the run leaves
// a log entry (it made contact first), the entry has the reason on a line of its own right
// after the status line.
void TestBatch::lostLineReasonIsTold_data() {
    QTest::addColumn<HostileDeviceServer::Behaviour>("behaviour");
    QTest::addColumn<QString>("reason"); // after "COMn (rfc2217://...) failed: "
    QTest::addColumn<bool>("logged");
    QTest::newRow("speed confirmed wrongly")
        << HostileDeviceServer::Behaviour::WrongSpeed
        << "the device server set the line to 115200 bit/s instead of 57600 bit/s." << false;
    QTest::newRow("endless sub-negotiation in the third block")
        << HostileDeviceServer::Behaviour::EndlessSubnegotiation
        << "the device server sent a sub-negotiation that never ended." << true;
}

void TestBatch::lostLineReasonIsTold() {
    QFETCH(HostileDeviceServer::Behaviour, behaviour);
    QFETCH(QString, reason);
    QFETCH(bool, logged);
    QVERIFY(writeSettingsFile(portMapText({}) + "[Options]\r\nLogOption=&All\r\n"));
    QFile::remove(ActivityLog::logPath());
    const QList<UnitSim*> units = startUnits({UnitSimConfig{}});
    QCOMPARE(units.size(), 1);
    HostileDeviceServer::Options options;
    options.behaviour = behaviour;
    options.unitDevice = units.first()->slavePath();
    options.confirmedSpeed = 115200;
    if (behaviour != HostileDeviceServer::Behaviour::WrongSpeed)
        options.startAtBlock = 2;
    HostileDeviceServer server(options);
    QVERIFY(server.start());
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image());
    plan.baud = QStringLiteral("57600");
    plan.timeouts = fastTimeouts();
    Batch runner(plan);
    UnitRun* unit = runner.addPort(PortResolver::resolve({server.name()}).ports.value(0))->run();
    QStringList lines;
    connect(unit, &UnitRun::message, this, [&lines](const QString& text) { lines << text; });
    QVERIFY(runAll(runner));

    reason = unit->port().label + QStringLiteral(" (") + server.name() +
             QStringLiteral(") failed: ") + reason;
    const UnitResult& result = unit->result();
    QCOMPARE(result.outcome.cause, FailureCause::TransmitError);
    QCOMPARE(result.outcome.text, QStringLiteral("Transmitting error."));
    QCOMPARE(result.lostReason, reason);
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{result.outcome.text, reason}));
    QCOMPARE(lines.count(reason), 1);

    const QStringList log =
        QString::fromUtf8(readFileOrEmpty(ActivityLog::logPath())).split(QStringLiteral("\r\n"));
    if (!logged) {
        QCOMPARE(log, QStringList{QString()}); // no contact, no entry
        return;
    }
    qsizetype status = -1;
    for (qsizetype i = 0; i < log.size() && status < 0; ++i)
        status = log[i].startsWith(QLatin1String("Status: ")) ? i : -1;
    QVERIFY2(status > 0, qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.value(status + 1), reason);
    QCOMPARE(log.value(status + 2), QStringLiteral("Port: ") + unit->port().label);
}

// Once the runs are over, the network ports' connections end side by side in the background
// (these servers never answer the close: each waits for its limit), or are cut at once; the
// runner tells when the last one is done.
void TestBatch::closingLines_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("within their limits") << "limits";
    QTest::newRow("cut short") << "cut";
    // A cancel of the batch leaves them half a second, whatever their own limits.
    QTest::newRow("cut half a second after a cancel") << "cancel";
}

void TestBatch::closingLines() {
    QFETCH(QString, end);
    const bool cut = end == QLatin1String("cut");
    const bool cancel = end == QLatin1String("cancel");
    qputenv("KESTROVA_TEST_NET_CLOSE_MS", end == QLatin1String("limits") ? "300" : "60000");
    FakeDeviceServer first(FakeDeviceServer::ConfirmFirstOnly);
    FakeDeviceServer second(FakeDeviceServer::ConfirmFirstOnly);
    const PortResolver::Resolution resolution =
        PortResolver::resolve({first.name(), second.name()});
    const RunPlan plan = quietPlan(ImageBuilder::family1Image());
    Batch runner(plan);
    for (const UnitPort& port : resolution.ports) {
        UnitRun* unit = runner.addPort(port)->run();
        // No unit answers: each run is cancelled once its port is open.
        connect(unit, &UnitRun::message, this, [&runner, unit, cancel](const QString& text) {
            if (!text.startsWith(QLatin1String("Waiting for response")))
                return;
            if (cancel)
                QTimer::singleShot(0, &runner, &Batch::cancel);
            else
                QTimer::singleShot(0, unit, &UnitRun::cancel);
        });
    }
    QVERIFY(!runner.linesClosing());
    QVERIFY(runAll(runner));
    qunsetenv("KESTROVA_TEST_NET_CLOSE_MS");
    for (const BatchPort* port : runner.ports())
        QCOMPARE(port->lastResult().outcome.kind, OutcomeKind::Canceled);

    QVERIFY(runner.linesClosing());
    QSignalSpy closed(&runner, &Batch::closed);
    runner.closeLines();
    if (cut) {
        runner.cutLines();
        QCOMPARE(closed.count(), 1);
    } else {
        QVERIFY(closed.wait(cancel ? 5000 : 20000));
    }
    QVERIFY(!runner.linesClosing());
    QTRY_COMPARE(first.disconnections + second.disconnections, 2);
    QTest::qWait(50);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(first.connections + second.connections, 2);
}

// How a programming's verification ends is the unit's outcome, of the verification stage: a
// read-back that breaks off is a failed verification with the read-back's reason, told as a line
// and in the log; a cancel asked for once the programming is done, before its read-back can
// begin, is a cancel and reads nothing back.
void TestBatch::verificationEnds_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");  // OutcomeKind
    QTest::addColumn<int>("cause"); // FailureCause
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readBack"); // the unit was asked for its memory
    QTest::newRow("verified") << "" << int(OutcomeKind::Succeeded) << int(FailureCause::None)
                              << "Verifying was successfully." << true;
    QTest::newRow("differences") << "differ" << int(OutcomeKind::Failed)
                                 << int(FailureCause::Differences)
                                 << "Verifying error: 2 bytes are different." << true;
    QTest::newRow("read-back breaks off")
        << "fail" << int(OutcomeKind::Failed) << int(FailureCause::TransmitError)
        << "Verifying error: Transmitting error." << true;
    QTest::newRow("canceled before the read-back")
        << "cancel at the end" << int(OutcomeKind::Canceled) << int(FailureCause::None)
        << "Verifying was canceled." << false;
    QTest::newRow("canceled during the read-back")
        << "cancel while reading" << int(OutcomeKind::Canceled) << int(FailureCause::None)
        << "Verifying was canceled." << true;
}

void TestBatch::verificationEnds() {
    QFETCH(QString, fault);
    QFETCH(int, kind);
    QFETCH(int, cause);
    QFETCH(QString, text);
    QFETCH(bool, readBack);
    QVERIFY(writeSettingsFile(portMapText({}) + "[Options]\r\nLogOption=&All\r\n"));
    QFile::remove(ActivityLog::logPath());
    const QList<UnitSim*> units = startUnits({UnitSimConfig{}});
    QCOMPARE(units.size(), 1);
    UnitSim* sim = units.first();
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image());
    plan.verify = true;
    plan.timeouts = fastTimeouts();
    UnitRun unit(PortResolver::resolve({sim->slavePath()}).ports.value(0), plan);
    QStringList lines;
    connect(&unit, &UnitRun::message, this, [&](const QString& line) {
        lines << line;
        if (fault == QLatin1String("cancel at the end") &&
            line == QLatin1String("Programming was completed successfully."))
            unit.cancel();
    });
    connect(&unit, &UnitRun::phaseChanged, this, [&](UnitRun::Phase phase) {
        if (phase != UnitRun::Phase::Verifying)
            return;
        UnitSimConfig config = sim->config();
        config.memory = sim->memory();
        if (fault == QLatin1String("differ")) {
            for (int offset : {0x10, 0x8000})
                config.memory[offset] = char(~config.memory[offset]);
        }
        if (fault == QLatin1String("fail"))
            config.failAtBlock = 3;
        sim->setConfig(config);
    });
    connect(&unit, &UnitRun::progress, this, [&](int block, int) {
        if (fault == QLatin1String("cancel while reading") &&
            unit.phase() == UnitRun::Phase::Verifying && block == 3)
            unit.cancel();
    });
    QSignalSpy finished(&unit, &UnitRun::finished);
    unit.start();
    QVERIFY(finished.wait(30000));

    const UnitResult& result = unit.result();
    QCOMPARE(int(result.outcome.kind), kind);
    QCOMPARE(int(result.outcome.cause), cause);
    QCOMPARE(result.outcome.stage, RunStage::Verification);
    QCOMPARE(result.outcome.text, text);
    QCOMPARE(result.verified, kind == int(OutcomeKind::Succeeded));
    QVERIFY(result.answered);
    QCOMPARE(lines.last(), text);
    const bool askedForMemory =
        std::any_of(sim->requests().cbegin(), sim->requests().cend(), [](const QByteArray& r) {
            return r.startsWith(QByteArray::fromHex("FFAA09"));
        });
    QCOMPARE(askedForMemory, readBack);

    // The entry: a failed check is its status, never the programming's success.
    const QList<QStringList> entries = logEntries(ActivityLog::logPath());
    QCOMPARE(entries.size(), 1);
    const bool failed = kind == int(OutcomeKind::Failed);
    QCOMPARE(logField(entries.first(), QStringLiteral("Status")),
             failed ? text : QStringLiteral("Programming was completed successfully."));
    QCOMPARE(logField(entries.first(), QStringLiteral("Verification")), failed ? QString() : text);
}

// A batch without ports still tells that it finished, from the event loop, and its lines are
// closed at once: a front end waiting for either never hangs.
void TestBatch::emptyBatchFinishes_data() {
    QTest::addColumn<Batch::Mode>("mode");
    QTest::newRow("once") << Batch::Mode::Once;
    QTest::newRow("station") << Batch::Mode::Station;
}

void TestBatch::emptyBatchFinishes() {
    QFETCH(Batch::Mode, mode);
    Batch batch(RunPlan{}, mode);
    QSignalSpy finished(&batch, &Batch::finished);
    batch.start();
    QCOMPARE(finished.count(), 0); // never from inside the call
    QVERIFY(finished.wait(5000));
    QVERIFY(!batch.isRunning());
    QCOMPARE(batch.counts(), BatchCounts());
    QVERIFY(!batch.firstFailure().port);
    QSignalSpy closed(&batch, &Batch::closed);
    batch.closeLines();
    QVERIFY(closed.wait(5000));
}

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
