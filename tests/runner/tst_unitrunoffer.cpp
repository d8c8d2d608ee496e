// SPDX-License-Identifier: MIT
// One unit whose read-back is offered to its front end first (the main window asks the
// operator): the run waits for the answer, reads back into the file the plan names, tells
// when it compares, and a cancel while it waits begins no read-back. The simulated unit is on
// a pseudo-terminal.
#include "fasttimeouts.h"
#include "fixtures/portmaptext.h"
#include "imageinfo/verification.h"
#include "runner/unitrun.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The unit's read-back requests (an Upload's selection).
int readBacks(const UnitSim& sim) {
    int count = 0;
    for (const QByteArray& request : sim.requests()) {
        if (request.startsWith(QByteArray::fromHex("FFAA09")))
            ++count;
    }
    return count;
}

} // namespace

class TestUnitRunOffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(writeSettingsFile(portMapText({}))); }

    void answer_data();
    void answer();
    void answerWithoutOfferIsIgnored();
    void eventsWithoutRunArePassedOn();
    void planKeptWhileRunning();

private:
    QTemporaryDir dir;
};

void TestUnitRunOffer::answer_data() {
    QTest::addColumn<QString>("answer"); // "yes", "no" or "cancel"
    QTest::addColumn<bool>("later");     // answered from the event loop, not in the signal
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readBack");
    const int success = int(OutcomeKind::Succeeded);
    const QString done = QStringLiteral("Programming was completed successfully.");
    QTest::newRow("yes") << "yes" << false << success << Verification::SuccessText << true;
    QTest::newRow("yes, later") << "yes" << true << success << Verification::SuccessText << true;
    QTest::newRow("no") << "no" << false << success << done << false;
    QTest::newRow("no, later") << "no" << true << success << done << false;
    QTest::newRow("cancelled while asked")
        << "cancel" << true << int(OutcomeKind::Canceled) << Verification::CanceledText << false;
}

void TestUnitRunOffer::answer() {
    QFETCH(QString, answer);
    QFETCH(bool, later);
    QFETCH(bool, readBack);
    UnitSim sim;
    QVERIFY(sim.start());
    RunPlan plan;
    plan.file = dir.filePath(QStringLiteral("image.bin"));
    QVERIFY(ImageBuilder::writeFile(plan.file, ImageBuilder::family1Image(65536, 4)));
    plan.verify = true;
    plan.offerVerify = true;
    plan.readBackFile = dir.filePath(QStringLiteral("Verify.tmp"));
    plan.writeLog = false;
    plan.timeouts = fastTimeouts();
    UnitRun unit({QStringLiteral("COM1"), sim.slavePath(), 1, true}, plan);

    QStringList order; // the run's signals and what the unit had by then
    connect(&unit, &UnitRun::verifyOffered, this, [&] {
        order << QStringLiteral("offered");
        QVERIFY(unit.verifyPending());
        QVERIFY(unit.isRunning());
        QCOMPARE(readBacks(sim), 0);
        const auto reply = [&] {
            if (answer == QLatin1String("cancel"))
                unit.cancel();
            else
                unit.answerVerify(answer == QLatin1String("yes"));
        };
        if (later)
            QTimer::singleShot(0, &unit, reply);
        else
            reply();
    });
    connect(&unit, &UnitRun::comparing, this, [&] {
        order << QStringLiteral("comparing");
        QVERIFY(QFileInfo::exists(plan.readBackFile)); // read back into the plan's file
    });
    QEventLoop loop;
    connect(&unit, &UnitRun::finished, &loop, [&] {
        order << QStringLiteral("finished");
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    unit.start();
    loop.exec();

    QStringList expected{QStringLiteral("offered"), QStringLiteral("finished")};
    if (readBack)
        expected.insert(1, QStringLiteral("comparing"));
    QCOMPARE(order, expected);
    QTEST(int(unit.result().outcome.kind), "outcome");
    QTEST(unit.result().outcome.text, "text");
    QVERIFY(!unit.verifyPending());
    QCOMPARE(unit.verification() != nullptr, readBack);
    if (readBack)
        QVERIFY(unit.verification()->verified);
    QTRY_COMPARE(readBacks(sim), readBack ? 1 : 0);
    QVERIFY(!QFileInfo::exists(plan.readBackFile));
    // Declined, the record has no verification to tell.
    if (answer != QLatin1String("cancel"))
        QCOMPARE(unit.record()->verifyAccepted(), answer == QLatin1String("yes"));
}

// An answer with nothing offered, before or after a run, changes nothing.
void TestUnitRunOffer::answerWithoutOfferIsIgnored() {
    RunPlan plan;
    plan.offerVerify = true;
    UnitRun unit({QStringLiteral("COM1"), QString(), 1, false}, plan);
    QSignalSpy finished(&unit, &UnitRun::finished);
    unit.answerVerify(true);
    unit.answerVerify(false);
    QVERIFY(!unit.verifyPending());
    QCOMPARE(unit.phase(), UnitRun::Phase::Idle);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!unit.verification());
}

// A front end that keeps its unit between runs may feed its engine's events itself: they are
// passed on, with no run to record them in.
void TestUnitRunOffer::eventsWithoutRunArePassedOn() {
    UnitRun unit({QStringLiteral("COM1"), QString(), 1, false}, RunPlan());
    QSignalSpy messages(&unit, &UnitRun::message);
    QSignalSpy progress(&unit, &UnitRun::progress);
    Q_EMIT unit.engine().Message(QStringLiteral("Getting ready to upload data..."));
    Q_EMIT unit.engine().Progress(3, 10);
    Q_EMIT unit.engine().Timing(QStringLiteral("Elapsed time: 00:01"));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(progress.count(), 1);
    QVERIFY(!unit.record());
}

// A new port or plan is for the next run: one given while a run goes on is ignored.
void TestUnitRunOffer::planKeptWhileRunning() {
    UnitSimConfig silent;
    silent.neverAnswer = true;
    UnitSim sim(silent);
    QVERIFY(sim.start());
    RunPlan plan;
    plan.file = dir.filePath(QStringLiteral("kept.bin"));
    QVERIFY(ImageBuilder::writeFile(plan.file, ImageBuilder::family1Image(65536, 5)));
    plan.writeLog = false;
    plan.timeouts = fastTimeouts();
    const UnitPort port{QStringLiteral("COM2"), sim.slavePath(), 2, true};
    UnitRun unit(port, plan);
    unit.start();
    QVERIFY(unit.isRunning());
    RunPlan other = plan;
    other.file = dir.filePath(QStringLiteral("other.bin"));
    other.baud = QStringLiteral("115200");
    unit.setPlan(other);
    unit.setPort({QStringLiteral("COM3"), QStringLiteral("/dev/null"), 3, true});
    QCOMPARE(unit.plan().file, plan.file);
    QCOMPARE(unit.engine().BaudRate(), plan.baud);
    QCOMPARE(unit.port(), port);
    QCOMPARE(unit.engine().device(), sim.slavePath());

    QSignalSpy finished(&unit, &UnitRun::finished);
    unit.cancel();
    QVERIFY(finished.wait(10000));
    unit.setPlan(other);
    QCOMPARE(unit.plan().file, other.file);
    QCOMPARE(unit.engine().BaudRate(), QStringLiteral("115200"));
}

QTEST_GUILESS_MAIN(TestUnitRunOffer)
#include "tst_unitrunoffer.moc"
