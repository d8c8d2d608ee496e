// SPDX-License-Identifier: MIT
// The bench's rows without a widget: a batch runs simulated units on pseudo-terminals and the
// model's rows are read as the bench draws them.
#include "fixtures/portmaptext.h"
#include "imageinfo/verification.h"
#include "runner/batch.h"
#include "runner/portresolver.h"
#include "runner/unitrowmodel.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(UnitSimConfig)
Q_DECLARE_METATYPE(UnitRow::Bar)
Q_DECLARE_METATYPE(std::optional<OutcomeKind>)

namespace {

const QString Done = QStringLiteral("Programming was completed successfully.");
const QString Failed = QStringLiteral("Transmitting error.");
const QString Canceled = QStringLiteral("Programming was canceled.");

EngineTimeouts fastTimeouts() {
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 20;
    timeouts.unitWaitMs = 400;
    timeouts.tickMs = 10;
    timeouts.timingMs = 50;
    return timeouts;
}

UnitSimFault failAt(int block) {
    return UnitSimFault{UnitSimFault::Kind::FailAt, block};
}

} // namespace

class TestUnitRowModel : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(writeSettingsFile(portMapText({})));
    }

    // How a row ends, for each way a unit's run (or a station port's units) can end.
    void rows_data() {
        QTest::addColumn<bool>("station");
        QTest::addColumn<UnitSimConfig>("unit");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("action"); // "cancel" at block 60, "break read-back"
        QTest::addColumn<QString>("state");
        QTest::addColumn<UnitRow::Bar>("bar");
        QTest::addColumn<int>("value"); // the bar's percentage, give or take one
        QTest::addColumn<std::optional<OutcomeKind>>("outcome");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QStringList>(
            "keptAtStart"); // a station's last outcome as each unit starts
        // A station row's state as its port waits for a failed unit to be replaced, and as it
        // waits for each unit after the first.
        QTest::addColumn<QStringList>("waitingStates");
        const std::optional<OutcomeKind> none;
        UnitSimConfig plain;
        UnitSimConfig failing;
        failing.failAtBlock = 120;
        UnitSimConfig silent;
        silent.neverAnswer = true;
        UnitSimConfig slow;
        slow.blockDelayMs = 2;
        UnitSimConfig swapped;
        swapped.station = true;
        swapped.swapMs = 30;
        swapped.failedSwapMs = 1000; // well beyond the silence a failed unit's port waits for
        UnitSimConfig slowSwapped = swapped;
        slowSwapped.blockDelayMs = 2;
        UnitSimConfig secondFails = swapped;
        secondFails.unitFaults = {UnitSimFault{}, failAt(120)};
        UnitSimConfig firstFails = swapped;
        firstFails.unitFaults = {failAt(120), UnitSimFault{}};

        QTest::newRow("programmed") << false << plain << false << "" << Done << UnitRow::Bar::Drawn
                                    << 100 << std::optional(OutcomeKind::Succeeded)
                                    << "1 passed, 0 failed" << QStringList{} << QStringList{};
        QTest::newRow("verified") << false << plain << true << "" << Verification::SuccessText
                                  << UnitRow::Bar::Drawn << 100
                                  << std::optional(OutcomeKind::Succeeded) << "1 passed, 0 failed"
                                  << QStringList{} << QStringList{};
        // A failed or canceled bar stays where the run stopped.
        QTest::newRow("failed while programming")
            << false << failing << false << "" << Failed << UnitRow::Bar::Failed << 46
            << std::optional(OutcomeKind::Failed) << "0 passed, 1 failed" << QStringList{}
            << QStringList{};
        QTest::newRow("canceled while programming")
            << false << slow << false << "cancel" << Canceled << UnitRow::Bar::Canceled << 23
            << std::optional(OutcomeKind::Canceled) << "0 passed, 0 failed, 1 canceled"
            << QStringList{} << QStringList{};
        QTest::newRow("read-back broke off")
            << false << plain << true << "break read-back"
            << "Verifying error: Transmitting error." << UnitRow::Bar::Failed << 1
            << std::optional(OutcomeKind::Failed) << "0 passed, 1 failed" << QStringList{}
            << QStringList{};
        QTest::newRow("never answered")
            << false << silent << false << ""
            << "Timeout." << UnitRow::Bar::Failed << 0 << std::optional(OutcomeKind::Failed)
            << "0 passed, 1 failed" << QStringList{} << QStringList{};
        // A station row keeps its last unit's outcome and reason until the next outcome, and
        // after it stopped.
        QTest::newRow("station, last unit failed")
            << true << secondFails << false << ""
            << UnitRowModel::StoppedText + QStringLiteral(" Unit 2: ") + Failed
            << UnitRow::Bar::Failed << 46 << std::optional(OutcomeKind::Failed)
            << "1 passed, 1 failed" << QStringList{QString(), QStringLiteral("Unit 1: ") + Done}
            << QStringList{UnitRowModel::waitingText(2) + QStringLiteral(" Unit 1: ") + Done};
        QTest::newRow("station, first unit failed")
            << true << firstFails << false << ""
            << UnitRowModel::StoppedText + QStringLiteral(" Unit 2: ") + Done << UnitRow::Bar::Drawn
            << 100 << std::optional(OutcomeKind::Succeeded) << "1 passed, 1 failed"
            << QStringList{QString(), QStringLiteral("Unit 1: ") + Failed}
            << QStringList{UnitRowModel::replaceText(1) + QLatin1Char(' ') + Failed,
                           UnitRowModel::waitingText(2) + QStringLiteral(" Unit 1: ") + Failed};
        QTest::newRow("station, canceled")
            << true << slowSwapped << false << "cancel"
            << UnitRowModel::StoppedText + QStringLiteral(" Unit 1: ") + Canceled
            << UnitRow::Bar::Canceled << 23 << std::optional(OutcomeKind::Canceled)
            << "0 passed, 0 failed, 1 canceled" << QStringList{QString()} << QStringList{};
        QTest::newRow("station, stopped before a unit")
            << true << silent << false << "stop" << UnitRowModel::StoppedText << UnitRow::Bar::Blank
            << 0 << none << "0 passed, 0 failed" << QStringList{} << QStringList{};
    }
    void rows() {
        QFETCH(bool, station);
        QFETCH(UnitSimConfig, unit);
        QFETCH(bool, verify);
        QFETCH(QString, action);
        QFETCH(UnitRow::Bar, bar);
        QFETCH(int, value);
        QFETCH(std::optional<OutcomeKind>, outcome);
        QFETCH(QStringList, keptAtStart);
        QFETCH(QStringList, waitingStates);
        UnitSim sim(unit);
        QVERIFY(sim.start());
        RunPlan plan;
        plan.file = dir.filePath(QStringLiteral("image.bin"));
        QVERIFY(ImageBuilder::writeFile(plan.file, ImageBuilder::family1Image(65536, 2)));
        plan.verify = verify;
        plan.writeLog = false;
        plan.timeouts = fastTimeouts();
        Batch batch(plan, station ? Batch::Mode::Station : Batch::Mode::Once);
        batch.setUnitLimit(2);
        StationTimings timings;
        timings.replaceSilenceMs = 150;
        batch.setTimings(timings);
        const UnitPort unitPort = PortResolver::resolve({sim.slavePath()}).ports.value(0);
        UnitRow first;
        first.port = unitPort;
        first.name = unitPort.label;
        first.ticked = true;
        UnitRowModel model;
        model.setRows({first});
        BatchPort* port = batch.addPort(unitPort);
        model.follow(0, port);
        QCOMPARE(model.row(0).station, station);

        QStringList kept;
        QStringList states;
        connect(port, &BatchPort::waitingForReplacement, this,
                [&] { states << model.row(0).state; });
        connect(port, &BatchPort::waiting, this, [&](int sequence) {
            if (sequence > 1)
                states << model.row(0).state;
        });
        int programmingSeen = 0;
        connect(port, &BatchPort::answered, this, [&] {
            if (station)
                kept << outcomeLine(model.row(0));
        });
        connect(&model, &UnitRowModel::transfersChanged, this, [&] {
            programmingSeen =
                qMax(programmingSeen, model.transferCount(UnitRow::Transfer::Programming));
        });
        connect(port, &BatchPort::progress, this, [&](int, int block, int) {
            if (action == QLatin1String("cancel") && block == 60)
                batch.cancel();
        });
        connect(port, &BatchPort::phaseChanged, this, [&](int, UnitRun::Phase phase) {
            if (action != QLatin1String("break read-back") || phase != UnitRun::Phase::Verifying)
                return;
            UnitSimConfig config = sim.config();
            config.memory = sim.memory();
            config.failAtBlock = 3;
            sim.setConfig(config);
        });
        connect(port, &BatchPort::waiting, this, [&] {
            if (action == QLatin1String("stop"))
                QTimer::singleShot(100, &batch, &Batch::stop);
        });
        QSignalSpy finished(&batch, &Batch::finished);
        batch.start();
        QVERIFY(finished.wait(30000));

        const UnitRow& row = model.row(0);
        QTEST(row.state, "state");
        QCOMPARE(row.bar, bar);
        QVERIFY2(qAbs(row.barValue - value) <= 1, qPrintable(QString::number(row.barValue)));
        if (bar == UnitRow::Bar::Failed || bar == UnitRow::Bar::Canceled)
            QCOMPARE(barText(row),
                     QStringLiteral("%1 at %2%").arg(outcomeText(*outcome)).arg(row.barValue));
        QCOMPARE(row.outcome.has_value(), outcome.has_value());
        if (outcome) {
            QCOMPARE(row.outcome->kind, *outcome);
            QVERIFY(row.done || station);
        }
        QTEST(unitCountsText(row), "units");
        QCOMPARE(row.transfer, UnitRow::Transfer::None);
        QCOMPARE(model.transferCount(UnitRow::Transfer::Programming), 0);
        QCOMPARE(programmingSeen > 0, !unit.neverAnswer);
        QCOMPARE(kept, keptAtStart);
        QCOMPARE(states, waitingStates);
        QVERIFY(row.elapsedMs >= 0 || !outcome);
        // Every unit done is listed, numbered on its port, with its outcome; a unit that was
        // reached tells its contact speed.
        QCOMPARE(int(row.units.size()), row.counts.finished());
        for (int i = 0; i < int(row.units.size()); ++i) {
            QCOMPARE(row.units[i].sequence, i + 1);
            QVERIFY(row.units[i].result.finishedAt.isValid());
        }
        if (outcome)
            QCOMPARE(row.units.last().result.outcome.kind, *outcome);
        QCOMPARE(row.lineSpeed, unit.neverAnswer ? 0 : 57600);
        QVERIFY(!row.powerCycle);
    }

    // The line speed and the identification byte show once contact is made: the byte only
    // when the image makes the run ask for it. A verification's wait for the power cycle is
    // told while it lasts.
    void contact_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("unitId");
        QTest::newRow("no identification") << ImageBuilder::family1Image(65536, 2) << false << 0;
        QTest::newRow("identified") << ImageBuilder::kind3Image(262144, 29) << false << 0x7B;
        QTest::newRow("verified") << ImageBuilder::family1Image(65536, 2) << true << 0;
    }
    void contact() {
        QFETCH(QByteArray, image);
        QFETCH(bool, verify);
        QFETCH(int, unitId);
        UnitSim sim;
        QVERIFY(sim.start());
        RunPlan plan;
        plan.file = dir.filePath(QStringLiteral("contact.bin"));
        QVERIFY(ImageBuilder::writeFile(plan.file, image));
        plan.verify = verify;
        plan.writeLog = false;
        plan.timeouts = fastTimeouts();
        Batch batch(plan);
        const UnitPort unitPort = PortResolver::resolve({sim.slavePath()}).ports.value(0);
        UnitRow first;
        first.port = unitPort;
        first.ticked = true;
        UnitRowModel model;
        model.setRows({first});
        model.follow(0, batch.addPort(unitPort));
        int speedAtFirstBlock = -1;
        int idAtFirstBlock = -1;
        bool cycled = false;
        connect(&model, &UnitRowModel::rowChanged, this, [&] {
            const UnitRow& row = model.row(0);
            if (speedAtFirstBlock < 0 && row.transfer == UnitRow::Transfer::Programming) {
                speedAtFirstBlock = row.lineSpeed;
                idAtFirstBlock = row.unitId;
            }
            cycled = cycled || row.powerCycle;
        });
        connect(&model, &UnitRowModel::powerCyclesChanged, this,
                [&] { cycled = cycled || model.powerCycleCount() == 1; });
        QSignalSpy finished(&batch, &Batch::finished);
        batch.start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(speedAtFirstBlock, 57600);
        QCOMPARE(idAtFirstBlock, unitId);
        QCOMPARE(model.row(0).lineSpeed, 57600);
        QCOMPARE(model.row(0).unitId, unitId);
        QCOMPARE(model.row(0).units.size(), 1);
        QCOMPARE(model.row(0).units.first().result.lineSpeed, 57600);
        QCOMPARE(model.row(0).units.first().result.unitId, unitId);
        QCOMPARE(cycled, verify);
        QCOMPARE(model.powerCycleCount(), 0);
    }

    // A transfer whose unit stops answering says for how long, in place of its time left,
    // until the run gives up on it.
    void silence() {
        UnitSimConfig config;
        config.noAckAtBlock = 40;
        UnitSim sim(config);
        QVERIFY(sim.start());
        RunPlan plan;
        plan.file = dir.filePath(QStringLiteral("silent.bin"));
        QVERIFY(ImageBuilder::writeFile(plan.file, ImageBuilder::family1Image(65536, 2)));
        plan.writeLog = false;
        plan.timeouts = fastTimeouts();
        plan.timeouts.tickMs = 30; // a block's answer is waited for 3 s
        Batch batch(plan);
        const UnitPort unitPort = PortResolver::resolve({sim.slavePath()}).ports.value(0);
        UnitRow first;
        first.port = unitPort;
        UnitRowModel model;
        model.setTimings({100, 1000});
        model.setRows({first});
        model.follow(0, batch.addPort(unitPort));
        QStringList told;
        bool estimated = false; // a time left while silent
        connect(&model, &UnitRowModel::rowChanged, this, [&] {
            const UnitRow& row = model.row(0);
            if (row.silent && (told.isEmpty() || told.last() != row.timeLeft))
                told << row.timeLeft;
            estimated = estimated || (row.silent && row.remainingMs >= 0);
        });
        QSignalSpy finished(&batch, &Batch::finished);
        batch.start();
        QVERIFY(finished.wait(30000));
        QVERIFY2(told.contains(QStringLiteral("no answer for 1 s")) &&
                     told.contains(QStringLiteral("no answer for 2 s")),
                 qPrintable(told.join(QLatin1Char('|'))));
        QVERIFY(!estimated);
        QCOMPARE(model.row(0).state, Failed);
        QVERIFY(model.row(0).timeLeft.isEmpty());
        QVERIFY(!model.row(0).silent);
    }

    // A row that was not followed shows nothing of a unit; clearRuns() forgets a run.
    void clearRuns() {
        UnitRow row;
        row.port.label = QStringLiteral("COM4");
        row.ticked = true;
        row.state = Failed;
        row.bar = UnitRow::Bar::Failed;
        row.barValue = 47;
        row.outcome =
            UnitOutcome::failure(RunStage::Programming, FailureCause::TransmitError, Failed);
        UnitRowModel model;
        model.setRows({row});
        QCOMPARE(barText(model.row(0)), QStringLiteral("Failed at 47%"));
        QCOMPARE(outcomeLine(model.row(0)), Failed);
        model.clearRuns();
        QCOMPARE(model.row(0).port.label, QStringLiteral("COM4"));
        QVERIFY(model.row(0).ticked);
        QVERIFY(model.row(0).state.isEmpty());
        QCOMPARE(model.row(0).bar, UnitRow::Bar::Blank);
        QVERIFY(!model.row(0).outcome);
        QCOMPARE(barText(model.row(0)), QStringLiteral("0%"));
    }
};

QTEST_GUILESS_MAIN(TestUnitRowModel)
#include "tst_unitrowmodel.moc"
