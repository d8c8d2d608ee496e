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
    void ofUnit_data();
    void ofUnit();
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

// A unit's status comes from its outcome: every cancel is 4 whatever its stage, and a
// verification whose read-back broke off keeps the read-back's own status.
void TestExitStatus::ofUnit_data() {
    QTest::addColumn<UnitOutcome>("outcome");
    QTest::addColumn<int>("status");
    const QString text = QStringLiteral("text");
    QTest::newRow("verified") << UnitOutcome::success(RunStage::Verification, text)
                              << int(ExitStatus::Success);
    QTest::newRow("canceled before the read-back")
        << UnitOutcome::cancel(RunStage::Verification, text) << int(ExitStatus::Cancelled);
    QTest::newRow("canceled while waiting")
        << UnitOutcome::cancel(RunStage::Contact, text) << int(ExitStatus::Cancelled);
    QTest::newRow("differences") << UnitOutcome::failure(RunStage::Verification,
                                                         FailureCause::Differences, text)
                                 << int(ExitStatus::VerifyFailed);
    QTest::newRow("read-back: no answer")
        << UnitOutcome::failure(RunStage::Verification, FailureCause::NoResponse, text)
        << int(ExitStatus::NoResponse);
    QTest::newRow("read-back: transmitting error")
        << UnitOutcome::failure(RunStage::Verification, FailureCause::TransmitError, text)
        << int(ExitStatus::TransmitError);
    QTest::newRow("read-back: silent")
        << UnitOutcome::failure(RunStage::Verification, FailureCause::TimedOut, text)
        << int(ExitStatus::TransmitError);
    QTest::newRow("refused as incompatible")
        << UnitOutcome::failure(RunStage::Contact, FailureCause::NotCompatible, text)
        << int(ExitStatus::NotCompatible);
    QTest::newRow("a failure with no cause is never a success")
        << UnitOutcome::failure(RunStage::Programming, FailureCause::None, text)
        << int(ExitStatus::TransmitError);
}

void TestExitStatus::ofUnit() {
    QFETCH(UnitOutcome, outcome);
    QFETCH(int, status);
    QCOMPARE(int(ExitStatus::of(outcome)), status);
}

QTEST_GUILESS_MAIN(TestExitStatus)
#include "tst_flashcli_status.moc"
