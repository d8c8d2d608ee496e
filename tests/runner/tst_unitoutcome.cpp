// SPDX-License-Identifier: MIT
// A unit's outcome as one value, and the counts and lines made from outcomes.
#include "runner/unitoutcome.h"

#include <QTest>

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(OutcomeKind)
Q_DECLARE_METATYPE(RunStage)
Q_DECLARE_METATYPE(FailureCause)

namespace {

const QString Text = QStringLiteral("the line");

} // namespace

class TestUnitOutcome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each end of an engine run is of the stage it reached: before the transfer began, every
    // end is one of reaching the unit.
    void ofEngine_data() {
        QTest::addColumn<FlashOutcome>("engine");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("transferBegan");
        QTest::addColumn<OutcomeKind>("kind");
        QTest::addColumn<RunStage>("stage");
        QTest::addColumn<FailureCause>("cause");
        const auto D = Operation::Download;
        const auto U = Operation::Upload;
        QTest::newRow("programmed") << FlashOutcome::Success << D << true << OutcomeKind::Succeeded
                                    << RunStage::Programming << FailureCause::None;
        QTest::newRow("uploaded") << FlashOutcome::Success << U << true << OutcomeKind::Succeeded
                                  << RunStage::Upload << FailureCause::None;
        // An upload of no blocks only makes contact, and succeeds as an upload.
        QTest::newRow("uploaded, no blocks")
            << FlashOutcome::Success << U << false << OutcomeKind::Succeeded << RunStage::Upload
            << FailureCause::None;
        QTest::newRow("canceled while waiting")
            << FlashOutcome::Cancelled << D << false << OutcomeKind::Canceled << RunStage::Contact
            << FailureCause::None;
        QTest::newRow("canceled while programming")
            << FlashOutcome::Cancelled << D << true << OutcomeKind::Canceled
            << RunStage::Programming << FailureCause::None;
        QTest::newRow("canceled while uploading")
            << FlashOutcome::Cancelled << U << true << OutcomeKind::Canceled << RunStage::Upload
            << FailureCause::None;
        QTest::newRow("port not opened")
            << FlashOutcome::NotReached << D << false << OutcomeKind::Failed << RunStage::Contact
            << FailureCause::NotReached;
        QTest::newRow("no answer") << FlashOutcome::NoResponse << D << false << OutcomeKind::Failed
                                   << RunStage::Contact << FailureCause::NoResponse;
        // The unit answered, then refused the image before the transfer.
        QTest::newRow("not compatible")
            << FlashOutcome::NotCompatible << D << false << OutcomeKind::Failed << RunStage::Contact
            << FailureCause::NotCompatible;
        QTest::newRow("transmitting error in the link set-up")
            << FlashOutcome::TransmitError << D << false << OutcomeKind::Failed << RunStage::Contact
            << FailureCause::TransmitError;
        QTest::newRow("transmitting error while programming")
            << FlashOutcome::TransmitError << D << true << OutcomeKind::Failed
            << RunStage::Programming << FailureCause::TransmitError;
        QTest::newRow("silent while uploading")
            << FlashOutcome::TimedOut << U << true << OutcomeKind::Failed << RunStage::Upload
            << FailureCause::TimedOut;
        QTest::newRow("a value this code does not know")
            << FlashOutcome(99) << D << true << OutcomeKind::Failed << RunStage::Programming
            << FailureCause::TransmitError;
    }
    void ofEngine() {
        QFETCH(FlashOutcome, engine);
        QFETCH(Operation, operation);
        QFETCH(bool, transferBegan);
        QFETCH(OutcomeKind, kind);
        QFETCH(RunStage, stage);
        QFETCH(FailureCause, cause);
        const UnitOutcome outcome = UnitOutcome::ofEngine(engine, operation, transferBegan, Text);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.stage, stage);
        QCOMPARE(outcome.cause, cause);
        QCOMPARE(outcome.text, Text);
        QCOMPARE(outcome.succeeded(), kind == OutcomeKind::Succeeded);
        QCOMPARE(outcome.failed(), kind == OutcomeKind::Failed);
        QCOMPARE(outcome.canceled(), kind == OutcomeKind::Canceled);
    }

    // The counts come from the outcomes alone, and the lines made of them name a cancel only
    // when there was one, keeping the line of a batch without one as it always was.
    void counts_data() {
        QTest::addColumn<QList<UnitOutcome>>("outcomes");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("succeeded");
        const UnitOutcome passed = UnitOutcome::success(RunStage::Programming, Text);
        const UnitOutcome verified = UnitOutcome::success(RunStage::Verification, Text);
        const UnitOutcome failed =
            UnitOutcome::failure(RunStage::Programming, FailureCause::TransmitError, Text);
        const UnitOutcome differs =
            UnitOutcome::failure(RunStage::Verification, FailureCause::Differences, Text);
        const UnitOutcome canceled = UnitOutcome::cancel(RunStage::Programming, Text);
        const UnitOutcome canceledReadBack = UnitOutcome::cancel(RunStage::Verification, Text);
        QTest::newRow("none") << QList<UnitOutcome>{} << "0 passed, 0 failed"
                              << "0 units"
                              << "0 of 0 units succeeded.";
        QTest::newRow("one unit") << QList<UnitOutcome>{verified} << "1 passed, 0 failed"
                                  << "1 unit"
                                  << "1 of 1 units succeeded.";
        QTest::newRow("a failed verification is a failure")
            << QList<UnitOutcome>{passed, differs, failed} << "1 passed, 2 failed"
            << "3 units"
            << "1 of 3 units succeeded.";
        QTest::newRow("a cancel is neither passed nor failed")
            << QList<UnitOutcome>{passed, passed, passed, passed, failed, canceled}
            << "4 passed, 1 failed, 1 canceled"
            << "6 units"
            << "4 of 6 units succeeded, 1 canceled.";
        QTest::newRow("a cancel before the read-back is a cancel")
            << QList<UnitOutcome>{canceledReadBack, canceled} << "0 passed, 0 failed, 2 canceled"
            << "2 units"
            << "0 of 2 units succeeded, 2 canceled.";
    }
    void counts() {
        QFETCH(QList<UnitOutcome>, outcomes);
        BatchCounts counts;
        for (const UnitOutcome& outcome : outcomes)
            counts.add(outcome);
        QCOMPARE(counts.finished(), int(outcomes.size()));
        QCOMPARE(counts.running, 0);
        QCOMPARE(counts.waiting, 0);
        QTEST(countsText(counts), "counts");
        QTEST(unitsText(counts.finished()), "units");
        QTEST(succeededText(counts), "succeeded");

        // Two halves added up count as the whole.
        BatchCounts first;
        BatchCounts second;
        for (qsizetype i = 0; i < outcomes.size(); ++i)
            (i % 2 == 0 ? first : second).add(outcomes.at(i));
        second.running = 2;
        first.waiting = 1;
        first += second;
        QCOMPARE(first.finished(), counts.finished());
        QCOMPARE(first.passed, counts.passed);
        QCOMPARE(first.canceled, counts.canceled);
        QCOMPARE(first.running, 2);
        QCOMPARE(first.waiting, 1);
    }

    void names() {
        QCOMPARE(outcomeText(OutcomeKind::Succeeded), QStringLiteral("Succeeded"));
        QCOMPARE(outcomeText(OutcomeKind::Failed), QStringLiteral("Failed"));
        QCOMPARE(outcomeText(OutcomeKind::Canceled), QStringLiteral("Canceled"));
        QCOMPARE(outcomeName(OutcomeKind::Canceled), QStringLiteral("canceled"));
        QCOMPARE(stageName(RunStage::Verification), QStringLiteral("verification"));
        QCOMPARE(readBackFailureText(QStringLiteral("Transmitting error.")),
                 QStringLiteral("Verifying error: Transmitting error."));
        QCOMPARE(readBackFailureText(QStringLiteral(" ")),
                 QStringLiteral("Verifying error: The unit could not be read back."));
    }
};

QTEST_GUILESS_MAIN(TestUnitOutcome)
#include "tst_unitoutcome.moc"
