// SPDX-License-Identifier: MIT
#include "flashcli/exitstatus.h"

#include <QTest>

// The exit status of each way a run can end. The runs through the real program are in
// tst_flashcli; the engine tests check that each end gets its value.
class TestExitStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromOutcome_data();
    void fromOutcome();
};

void TestExitStatus::fromOutcome_data() {
    QTest::addColumn<FlashOutcome>("outcome");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << FlashOutcome::Success << int(ExitStatus::Success);
    QTest::newRow("no response") << FlashOutcome::NoResponse << int(ExitStatus::NoResponse);
    QTest::newRow("transmitting") << FlashOutcome::TransmitError << int(ExitStatus::TransmitError);
    // A unit that falls silent during the transfer shows "Transmitting error." too.
    QTest::newRow("time-out") << FlashOutcome::TimedOut << int(ExitStatus::TransmitError);
    QTest::newRow("not compatible")
        << FlashOutcome::NotCompatible << int(ExitStatus::NotCompatible);
    QTest::newRow("cancelled") << FlashOutcome::Cancelled << int(ExitStatus::Cancelled);
    QTest::newRow("not reached") << FlashOutcome::NotReached << int(ExitStatus::NotReached);
    QTest::newRow("unknown value") << FlashOutcome(99) << int(ExitStatus::TransmitError);
}

void TestExitStatus::fromOutcome() {
    QFETCH(FlashOutcome, outcome);
    QFETCH(int, status);
    QCOMPARE(int(ExitStatus::fromOutcome(outcome)), status);
}

QTEST_GUILESS_MAIN(TestExitStatus)
#include "tst_flashcli_status.moc"
