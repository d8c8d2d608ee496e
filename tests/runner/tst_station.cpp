// SPDX-License-Identifier: MIT
// A batch run as a station, in-process: each port against a simulated unit in station mode on
// its own pseudo-terminal (a new unit after each reboot request), with short limits and pauses.
#include "engine/flashmessages.h"
#include "fasttimeouts.h"
#include "fixtures/deviceserver.h"
#include "fixtures/portmaptext.h"
#include "platform/apppaths.h"
#include "runner/batch.h"
#include "runner/portresolver.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>
#include <zlib.h>

Q_DECLARE_METATYPE(UnitSimFault)

namespace {

const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");
const QByteArray LogAll = "[Options]\r\nLogOption=&All\r\n";
constexpr int SwapMs = 30;
// A failed unit's line must be silent this long before the next unit; a station unit that
// failed goes quiet for FailedSwapMs, well beyond it.
constexpr int ReplaceSilenceMs = 150;
constexpr int FailedSwapMs = 1500;

StationTimings fastPauses() {
    StationTimings timings;
    timings.reopenPauseMs = 20;
    timings.networkFirstPauseMs = 20;
    timings.networkMaxPauseMs = 80;
    timings.replaceSilenceMs = ReplaceSilenceMs;
    return timings;
}

UnitSimConfig stationUnit(const QList<UnitSimFault>& faults = {}, const QList<quint8>& ids = {}) {
    UnitSimConfig config;
    config.station = true;
    config.swapMs = SwapMs;
    config.failedSwapMs = FailedSwapMs;
    config.unitFaults = faults;
    config.stationIds = ids;
    return config;
}

// An outcome in brief, for comparing lists of them: "succeeded", "canceled" or the cause of
// the failure ("transmit error").
QString brief(const UnitOutcome& outcome) {
    if (!outcome.failed())
        return outcomeName(outcome.kind);
    switch (outcome.cause) {
    case FailureCause::NotReached:
        return QStringLiteral("not reached");
    case FailureCause::NoResponse:
        return QStringLiteral("no response");
    case FailureCause::NotCompatible:
        return QStringLiteral("not compatible");
    case FailureCause::TransmitError:
        return QStringLiteral("transmit error");
    case FailureCause::TimedOut:
        return QStringLiteral("timed out");
    case FailureCause::Differences:
        return QStringLiteral("differences");
    case FailureCause::None:
        break;
    }
    return QStringLiteral("failed");
}

QString ok() {
    return outcomeName(OutcomeKind::Succeeded);
}

UnitSimFault fault(UnitSimFault::Kind kind, int block) {
    return UnitSimFault{kind, block};
}

QString logPath() {
    return AppPaths::programFolder() + QStringLiteral("/Kestrova.log");
}

quint32 crcOf(const QByteArray& bytes) {
    return quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                           uInt(bytes.size())));
}

// Runs the station until every port has stopped; false when that takes longer than the limit.
bool runStation(Batch& station, int limitMs = 60000) {
    QEventLoop loop;
    bool done = false;
    QObject::connect(&station, &Batch::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    station.start();
    if (!done)
        loop.exec();
    return done;
}

// What one port reported, in order.
struct PortLog {
    QList<int> sequences;            // of each unit that finished
    QList<UnitResult> results;       // of each unit that finished
    QList<int> waits;                // the sequence of each "waiting"
    QList<int> replacements;         // the sequence of each "waiting for replacement"
    QMap<int, QStringList> messages; // by unit
    QStringList unavailable;         // each reason
    int availableAgain = 0;
    int timingsWithoutUnit = 0; // a timing passed on while no unit was being programmed

    void follow(BatchPort* port) {
        QObject::connect(port, &BatchPort::unitFinished, port,
                         [this](int sequence, const UnitResult& result) {
                             sequences.append(sequence);
                             results.append(result);
                         });
        QObject::connect(port, &BatchPort::waiting, port,
                         [this](int sequence) { waits.append(sequence); });
        QObject::connect(port, &BatchPort::waitingForReplacement, port,
                         [this](int sequence) { replacements.append(sequence); });
        QObject::connect(
            port, &BatchPort::message, port,
            [this](int sequence, const QString& text) { messages[sequence].append(text); });
        QObject::connect(port, &BatchPort::timing, port, [this, port](int, const QString&) {
            if (!port->hasUnit())
                ++timingsWithoutUnit;
        });
        QObject::connect(port, &BatchPort::unavailable, port,
                         [this](int, const QString& reason) { unavailable.append(reason); });
        QObject::connect(port, &BatchPort::availableAgain, port, [this](int) { ++availableAgain; });
    }
    QStringList statuses() const {
        QStringList list;
        for (const UnitResult& result : results)
            list.append(brief(result.outcome));
        return list;
    }
};

} // namespace

class TestStation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void cycles_data();
    void cycles();
    void vanishingDevice_data();
    void vanishingDevice();
    void stopAndCancel_data();
    void stopAndCancel();
    void failedUnitIsReplaced_data();
    void failedUnitIsReplaced();
    void networkServerGoesAway();
    void retryPauses_data();
    void retryPauses();

private:
    UnitSim* startUnit(const UnitSimConfig& config);
    QString writeImage(const QByteArray& bytes);

    QTemporaryDir dir;
    std::vector<std::unique_ptr<UnitSim>> sims;
};

void TestStation::init() {
    QVERIFY(dir.isValid());
    QFile::remove(logPath());
    QVERIFY(writeSettingsFile(portMapText({}) + LogAll));
}

void TestStation::cleanup() {
    sims.clear();
}

UnitSim* TestStation::startUnit(const UnitSimConfig& config) {
    auto sim = std::make_unique<UnitSim>(config);
    if (!sim->start())
        return nullptr;
    sims.push_back(std::move(sim));
    return sims.back().get();
}

QString TestStation::writeImage(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("Image.bin"));
    return ImageBuilder::writeFile(path, bytes) ? path : QString();
}

// Unit after unit on one port: each is programmed, logged once and told; a unit's failure is
// that unit's alone, and the next one is programmed as if nothing had happened.
void TestStation::cycles_data() {
    QTest::addColumn<QList<UnitSimFault>>("faults"); // of unit 1, 2, ...
    QTest::addColumn<QList<quint8>>("ids");
    QTest::addColumn<bool>("largeImage"); // 1 MiB: the unit must identify itself as 0x7B
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("swapMs");
    QTest::addColumn<int>("unitWaitSeconds");
    QTest::addColumn<QStringList>("outcomes"); // brief() of each unit's outcome, in order
    const QString ok = QStringLiteral("succeeded");
    const UnitSimFault none;
    QTest::newRow("three units") << QList<UnitSimFault>{} << QList<quint8>{} << false << false
                                 << SwapMs << 5 << QStringList{ok, ok, ok};
    QTest::newRow("failure code in the middle")
        << QList<UnitSimFault>{none, fault(UnitSimFault::Kind::FailAt, 5), none} << QList<quint8>{}
        << false << false << SwapMs << 5 << QStringList{ok, QStringLiteral("transmit error"), ok};
    QTest::newRow("silent block in the middle")
        << QList<UnitSimFault>{none, fault(UnitSimFault::Kind::NoAckAt, 3), none} << QList<quint8>{}
        << false << false << SwapMs << 5 << QStringList{ok, QStringLiteral("timed out"), ok};
    QTest::newRow("incompatible unit in the middle")
        << QList<UnitSimFault>{} << QList<quint8>{0x7B, 0x22, 0x7B} << true << false << SwapMs << 5
        << QStringList{ok, QStringLiteral("not compatible"), ok};
    QTest::newRow("verified") << QList<UnitSimFault>{} << QList<quint8>{} << false << true << SwapMs
                              << 5 << QStringList{ok, ok};
    // The engine's wait ends while the unit is being swapped: the port waits again.
    QTest::newRow("a wait passes without a unit")
        << QList<UnitSimFault>{} << QList<quint8>{} << false << false << 2500 << 1
        << QStringList{ok, ok};
}

void TestStation::cycles() {
    QFETCH(QList<UnitSimFault>, faults);
    QFETCH(QList<quint8>, ids);
    QFETCH(bool, largeImage);
    QFETCH(bool, verify);
    QFETCH(int, swapMs);
    QFETCH(int, unitWaitSeconds);
    QFETCH(QStringList, outcomes);
    UnitSimConfig config = stationUnit(faults, ids);
    config.swapMs = swapMs;
    config.readBack = verify;
    UnitSim* sim = startUnit(config);
    QVERIFY(sim);
    const QByteArray image = ImageBuilder::family1Image(largeImage ? 1048576 : 65536, 7);
    RunPlan plan;
    plan.file = writeImage(image);
    plan.verify = verify;
    plan.timeouts = fastTimeouts(unitWaitSeconds);
    Batch station(plan, Batch::Mode::Station);
    station.setUnitLimit(int(outcomes.size()));
    station.setTimings(fastPauses());
    const PortResolver::Resolution ports = PortResolver::resolve({sim->slavePath()});
    BatchPort* port = station.addPort(ports.ports.first());
    PortLog log;
    log.follow(port);
    int waitsPassed = 0;
    connect(port->run(), &UnitRun::finished, this, [&](const UnitResult& result) {
        if (result.outcome.cause == FailureCause::NoResponse && !port->hasUnit())
            ++waitsPassed;
    });
    QVERIFY(runStation(station));

    QCOMPARE(log.statuses(), outcomes);
    QList<int> expectedSequences;
    for (int i = 1; i <= outcomes.size(); ++i)
        expectedSequences.append(i);
    QCOMPARE(log.sequences, expectedSequences);
    QCOMPARE(log.waits, expectedSequences); // the port waits for each unit once
    // Each failed unit but the last is waited for to go; one that succeeded is not.
    QList<int> failed;
    for (int i = 1; i < outcomes.size(); ++i) {
        if (outcomes.at(i - 1) != ok())
            failed.append(i);
    }
    QCOMPARE(log.replacements, failed);
    QCOMPARE(port->state(), BatchPort::State::Stopped);
    const int passed = int(outcomes.count(ok()));
    QCOMPARE(port->counts().passed, passed);
    QCOMPARE(port->counts().failed, int(outcomes.size()) - passed);
    QCOMPARE(station.counts().passed, passed);
    QVERIFY(log.unavailable.isEmpty());
    QCOMPARE(log.timingsWithoutUnit, 0);
    if (unitWaitSeconds == 1)
        QVERIFY2(waitsPassed >= 1, "the swap is longer than the engine's wait");

    // Each unit's lines are those of a run of its own, from the opening of the image on; the
    // waits that passed before a unit answered left nothing.
    for (int unit = 1; unit <= outcomes.size(); ++unit) {
        const QStringList& lines = log.messages.value(unit);
        QCOMPARE(lines.value(0), QStringLiteral("Opening ") + plan.file + QStringLiteral("..."));
        // The programming's wait, and the read-back's.
        QCOMPARE(lines.count(QStringLiteral("Waiting for response from the unit on ") +
                             port->port().label + QStringLiteral("...")),
                 verify ? 2 : 1);
        QVERIFY(!lines.contains(QStringLiteral("No response from the unit.")));
        const UnitResult& result = log.results.at(unit - 1);
        QCOMPARE(lines.contains(result.outcome.text), true);
        if (verify)
            QCOMPARE(result.outcome.text, QStringLiteral("Verifying was successfully."));
    }

    // The unit side agrees: every unit that was reached left, each with what it was sent.
    QTRY_COMPARE(sim->unitRecords().size(), outcomes.size());
    for (int i = 0; i < outcomes.size(); ++i) {
        const UnitSimRecord record = sim->unitRecords().at(i);
        QCOMPARE(record.unit, i + 1);
        const bool succeeded = outcomes.at(i) == ok();
        QCOMPARE(record.faultStruck,
                 !succeeded && outcomes.at(i) != QLatin1String("not compatible"));
        if (succeeded) {
            QCOMPARE(record.written, qint64(image.size()));
            QCOMPARE(record.crc, crcOf(image));
            QCOMPARE(record.uploadBlocks, verify ? int(image.size() / 256) : 0);
        }
        if (outcomes.at(i) == QLatin1String("not compatible"))
            QCOMPARE(record.blocks, 0);
    }

    // One log entry per unit whose transfer began (as for any download, an incompatible unit
    // leaves none), each naming its port.
    const QList<QStringList> entries = logEntries(logPath());
    QCOMPARE(entries.size(), outcomes.size() - outcomes.count(QStringLiteral("not compatible")));
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(logField(entries.at(i), QStringLiteral("Port")), port->port().label);
        QCOMPARE(logField(entries.at(i), QStringLiteral("Status")).isEmpty(), false);
    }
}

// A device that goes away is reported once, looked for again and again, and used again once
// it is back; a unit that was being programmed when it went is that unit's failure.
void TestStation::vanishingDevice_data() {
    QTest::addColumn<bool>("whileProgramming");
    QTest::newRow("while the port waits") << false;
    QTest::newRow("while a unit is programmed") << true;
}

void TestStation::vanishingDevice() {
    QFETCH(bool, whileProgramming);
    UnitSimConfig config = stationUnit();
    if (!whileProgramming)
        config.swapMs = 60000; // unit 2 never comes from this adapter
    UnitSim* first = startUnit(config);
    QVERIFY(first);
    const QString link = dir.filePath(QStringLiteral("ttyUSB-station"));
    QFile::remove(link);
    QVERIFY(QFile::link(first->slavePath(), link));
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image(65536, 3));
    plan.timeouts = fastTimeouts();
    Batch station(plan, Batch::Mode::Station);
    station.setUnitLimit(whileProgramming ? 3 : 2);
    station.setTimings(fastPauses());
    BatchPort* port = station.addPort(PortResolver::resolve({link}).ports.first());
    PortLog log;
    log.follow(port);

    bool pulled = false;
    auto pull = [&] {
        if (pulled)
            return;
        pulled = true;
        QTimer::singleShot(0, this, [&] {
            first->unplug();
            QFile::remove(link);
        });
    };
    if (whileProgramming) {
        connect(port, &BatchPort::progress, this, [&](int sequence, int block, int) {
            if (sequence == 2 && block == 20)
                pull();
        });
    } else {
        // Pulled once the port has opened its device again and waits for unit 2.
        connect(port->run(), &UnitRun::waitingForUnit, this, [&] {
            if (port->sequence() == 2)
                pull();
        });
    }
    // After a few tries at the missing device, a new adapter appears under the same name. The
    // unit that failed when its adapter went may still be on it: after a failure the port
    // waits for the line to fall silent first, so that unit answers only once that is over.
    int retries = 0;
    UnitSim* second = nullptr;
    connect(port, &BatchPort::retryScheduled, this, [&] {
        if (++retries == 3 && !second) {
            UnitSimConfig next = stationUnit();
            next.neverAnswer = whileProgramming;
            second = startUnit(next);
            QVERIFY(second && QFile::link(second->slavePath(), link));
        }
    });
    connect(port, &BatchPort::waiting, this, [&](int sequence) {
        if (sequence == 3 && second) {
            UnitSimConfig next = second->config();
            next.neverAnswer = false;
            second->setConfig(next);
        }
    });
    QVERIFY(runStation(station));

    const QStringList outcomes = whileProgramming
                                     ? QStringList{ok(), QStringLiteral("transmit error"), ok()}
                                     : QStringList{ok(), ok()};
    QCOMPARE(log.statuses(), outcomes);
    QCOMPARE(log.unavailable.size(), 1); // reported once, however often it was looked for
    QVERIFY(retries >= 3);
    QCOMPARE(log.availableAgain, 1);
    // Unit 2's replacement is waited for before the outage and again once the port is back.
    QCOMPARE(log.replacements, whileProgramming ? (QList<int>{2, 2}) : QList<int>{});
    QVERIFY2(log.unavailable.first().contains(link), qPrintable(log.unavailable.first()));
    if (whileProgramming)
        QVERIFY(!log.results.at(1).lostReason.isEmpty());
    QVERIFY(second);
    QTRY_COMPARE(second->unitRecords().size(), 1);
    QCOMPARE(logEntries(logPath()).size(), log.results.size());
    QFile::remove(link);
}

// stop(): a waiting port stops at once, a unit being programmed finishes; cancel() after it
// cancels that unit, which is still told to reboot. No new unit starts either way.
void TestStation::stopAndCancel_data() {
    QTest::addColumn<bool>("cancelToo");
    QTest::newRow("stop") << false;
    QTest::newRow("stop, then cancel") << true;
}

void TestStation::stopAndCancel() {
    QFETCH(bool, cancelToo);
    UnitSimConfig slow = stationUnit();
    slow.blockDelayMs = 4;
    UnitSimConfig silent = stationUnit();
    silent.neverAnswer = true;
    UnitSim* busy = startUnit(slow);
    UnitSim* idle = startUnit(silent);
    QVERIFY(busy && idle);
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image(65536, 5));
    plan.timeouts = fastTimeouts();
    Batch station(plan, Batch::Mode::Station);
    station.setTimings(fastPauses());
    const PortResolver::Resolution ports =
        PortResolver::resolve({busy->slavePath(), idle->slavePath()});
    BatchPort* programming = station.addPort(ports.ports.at(0));
    BatchPort* waiting = station.addPort(ports.ports.at(1));
    PortLog log;
    log.follow(programming);
    connect(programming, &BatchPort::progress, this, [&](int, int block, int) {
        if (block == 5)
            station.stop();
        if (block == 10 && cancelToo)
            station.cancel();
    });
    BatchPort::State waitingAtEnd = BatchPort::State::Idle;
    connect(programming, &BatchPort::unitFinished, this, [&] { waitingAtEnd = waiting->state(); });
    QVERIFY(runStation(station));

    QCOMPARE(log.statuses(), QStringList{cancelToo ? QStringLiteral("canceled") : ok()});
    QCOMPARE(waitingAtEnd, BatchPort::State::Stopped); // long before the unit was done
    QCOMPARE(waiting->finishedUnits(), 0);
    QCOMPARE(programming->state(), BatchPort::State::Stopped);
    QVERIFY(station.isStopping());
    QCOMPARE(station.firstFailure().port,
             cancelToo ? programming : static_cast<BatchPort*>(nullptr));
    QTRY_COMPARE(busy->unitRecords().size(), 1);
    QTRY_VERIFY(busy->received().endsWith(Reboot));
    QTRY_VERIFY(idle->received().endsWith(Reboot));
    QCOMPARE(logEntries(logPath()).size(), 1); // the unit's; the wait that was stopped left none
    QCOMPARE(logField(logEntries(logPath()).first(), QStringLiteral("Status")),
             cancelToo ? QStringLiteral("Programming was canceled.")
                       : QStringLiteral("Programming was completed successfully."));
}

// A unit that failed and answers again at once is the same unit: the port waits for its line
// to fall silent (the unit removed or switched off) before it takes a new one, and never
// programs it again meanwhile. A stop ends that wait at once.
void TestStation::failedUnitIsReplaced_data() {
    QTest::addColumn<bool>("removed"); // false: the unit stays; the station is stopped
    QTest::addColumn<bool>("cancel");  // stopped by cancel() rather than stop()
    QTest::newRow("removed") << true << false;
    QTest::newRow("stays, stop") << false << false;
    QTest::newRow("stays, cancel") << false << true;
}

void TestStation::failedUnitIsReplaced() {
    QFETCH(bool, removed);
    QFETCH(bool, cancel);
    // Not a station unit: after its reboot request it is in its loader again at once.
    UnitSimConfig failing;
    failing.failAtBlock = 5;
    UnitSim* sim = startUnit(failing);
    QVERIFY(sim);
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image(65536, 9));
    plan.timeouts = fastTimeouts();
    Batch station(plan, Batch::Mode::Station);
    station.setUnitLimit(2);
    station.setTimings(fastPauses());
    BatchPort* port = station.addPort(PortResolver::resolve({sim->slavePath()}).ports.first());
    PortLog log;
    log.follow(port);
    const QByteArray modeSelection = FlashMessages::fixedMessage(FlashMessages::REQ_MODE_DOWNLOAD);
    auto programmings = [&] { return int(sim->requests().count(modeSelection)); };

    bool seenWaiting = false;
    BatchCounts during;
    int programmedBefore = -1;
    connect(port, &BatchPort::waitingForReplacement, this, [&](int sequence) {
        QCOMPARE(sequence, 1);
        seenWaiting = port->state() == BatchPort::State::Waiting && port->awaitingReplacement() &&
                      port->sequence() == 1;
        during = port->counts();
        // Long enough for many polls the unit answers, then it goes or the station stops.
        QTimer::singleShot(20 * ReplaceSilenceMs, this, [&] {
            programmedBefore = programmings();
            if (!removed) {
                cancel ? station.cancel() : station.stop();
                return;
            }
            UnitSimConfig gone = sim->config();
            gone.neverAnswer = true;
            sim->setConfig(gone);
        });
    });
    connect(port, &BatchPort::waiting, this, [&](int sequence) {
        if (sequence != 2)
            return;
        UnitSimConfig good = sim->config();
        good.neverAnswer = false;
        good.failAtBlock = -1;
        sim->setConfig(good);
    });
    QVERIFY(runStation(station));

    QVERIFY(seenWaiting);
    QCOMPARE(during.failed, 1);
    QCOMPARE(during.waiting, 1);
    QCOMPARE(programmedBefore, 1); // the unit answered meanwhile, and was left alone
    QCOMPARE(log.replacements, QList<int>{1});
    QCOMPARE(port->state(), BatchPort::State::Stopped);
    QVERIFY(!port->awaitingReplacement() || !removed);
    if (removed) {
        QCOMPARE(log.statuses(), (QStringList{QStringLiteral("transmit error"), ok()}));
        QCOMPARE(log.sequences, (QList<int>{1, 2}));
        QCOMPARE(log.waits, (QList<int>{1, 2}));
        QCOMPARE(programmings(), 2);
    } else {
        QCOMPARE(log.statuses(), QStringList{QStringLiteral("transmit error")});
        QCOMPARE(log.waits, QList<int>{1});
        QCOMPARE(programmings(), 1);
        QCOMPARE(port->sequence(), 1);
    }
    QCOMPARE(logEntries(logPath()).size(), log.results.size());
}

// A network port whose server goes away is reported once, tried again after growing pauses,
// and reported back when the server listens again.
void TestStation::networkServerGoesAway() {
    if (!haveSer2net())
        QSKIP("ser2net is not installed");
    qputenv("KESTROVA_TEST_NET_OPEN_MS", "3000");
    UnitSimConfig config = stationUnit();
    config.swapMs = 60000; // the port waits after the first unit
    UnitSim* sim = startUnit(config);
    QVERIFY(sim);
    auto server = std::make_unique<DeviceServer>();
    server->options << QStringLiteral("chardelay: false");
    QVERIFY(server->start(sim->slavePath()));
    const quint16 serverPort = server->port;
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image(65536, 8));
    plan.timeouts = fastTimeouts();
    Batch station(plan, Batch::Mode::Station);
    station.setTimings(fastPauses());
    BatchPort* port = station.addPort(PortResolver::resolve({server->name()}).ports.first());
    PortLog log;
    log.follow(port);
    connect(port->run(), &UnitRun::waitingForUnit, this, [&] {
        if (port->sequence() == 2 && log.unavailable.isEmpty() && server)
            QTimer::singleShot(0, this, [&] { server.reset(); });
    });
    int refused = 0;
    bool restarted = false;
    connect(port->run(), &UnitRun::finished, this, [&](const UnitResult& result) {
        if (result.outcome.cause != FailureCause::NotReached || ++refused != 4)
            return;
        // From the event loop: starting the server waits for it to listen.
        QTimer::singleShot(0, this, [&] {
            server = std::make_unique<DeviceServer>();
            server->wantedPort = serverPort;
            restarted = server->start(sim->slavePath());
        });
    });
    connect(port, &BatchPort::availableAgain, this, [&] { station.stop(); });
    QVERIFY(runStation(station));
    qunsetenv("KESTROVA_TEST_NET_OPEN_MS");

    QCOMPARE(log.statuses(), QStringList{ok()});
    QCOMPARE(log.unavailable.size(), 1);
    QVERIFY(refused >= 4);
    QVERIFY(restarted);
    QCOMPARE(log.availableAgain, 1);
    QCOMPARE(port->state(), BatchPort::State::Stopped);
}

// A port that cannot be used is tried again after a pause: a local device every time after the
// same pause, a network port after one that doubles with each failed try, up to its longest.
void TestStation::retryPauses_data() {
    QTest::addColumn<bool>("network");
    QTest::addColumn<QList<int>>("pauses");
    QTest::newRow("a device that is gone") << false << QList<int>{20, 20, 20, 20, 20, 20};
    QTest::newRow("a server that refuses") << true << QList<int>{20, 40, 80, 80, 80, 80};
}

void TestStation::retryPauses() {
    QFETCH(bool, network);
    QFETCH(QList<int>, pauses);
    const QString device = network ? QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort())
                                   : dir.filePath(QStringLiteral("ttyUSB-gone"));
    RunPlan plan;
    plan.file = writeImage(ImageBuilder::family1Image());
    plan.timeouts = fastTimeouts();
    Batch station(plan, Batch::Mode::Station);
    station.setTimings(fastPauses());
    BatchPort* port = station.addPort(PortResolver::resolve({device}).ports.first());
    PortLog log;
    log.follow(port);
    QList<int> scheduled;
    connect(port, &BatchPort::retryScheduled, this, [&](int pauseMs) {
        scheduled << pauseMs;
        if (scheduled.size() == pauses.size())
            station.stop();
    });
    QVERIFY(runStation(station));

    QCOMPARE(scheduled, pauses);
    QCOMPARE(log.unavailable.size(), 1); // reported once, however often it was tried
    QVERIFY2(log.unavailable.first().contains(device), qPrintable(log.unavailable.first()));
    QVERIFY(log.results.isEmpty()); // no unit was reached
    QCOMPARE(port->state(), BatchPort::State::Stopped);
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
