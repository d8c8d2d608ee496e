// SPDX-License-Identifier: MIT
// What the operator is shown of a run, worked out from the engine's events alone.
#include "engine/flashmessages.h"
#include "imageinfo/verification.h"
#include "runner/runstatus.h"

#include <QTest>

// Scripts of events are played into a RunStatus, and the texts, bar and flags it then reports are
// compared with expected values; no engine, port or window takes part. The events test plays a
// whole script and checks the state it leaves, while the effects test plays a prelude and checks
// the set of changes returned by one further event. Both go through play(), which starts the run
// itself, so an empty script means a run that has begun and heard nothing yet. A fresh RunStatus
// is built for each row, so no state passes between rows.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(RunStatus::BarLook)
Q_DECLARE_METATYPE(RunStatus::BarCaption)

namespace {

using Look = RunStatus::BarLook;
using Caption = RunStatus::BarCaption;

// A full path on purpose: the expected titles contain just "image.bin", so the rows also prove
// that the folder is dropped.
const QString File = QStringLiteral("/srv/images/image.bin");
const QString Contact = QStringLiteral("Getting ready to start programming...");
const QString Done = FlashMessages::ProgrammingDoneText;

// The events of a run, one a step: "m TEXT" a message, "p BLOCK/TOTAL" a progress, "t TEXT" a
// timing, "bv" the read-back begins, "c" the comparison begins, "ev" the read-back is over
// ("ev TEXT": with that failure), "f" the run is over.
void play(RunStatus& status, const QStringList& steps) {
    // Comes before the steps, so a row with no steps still tests a begun run: "waiting" expects
    // the blinking and the waiting text from this call alone.
    status.begin();
    for (const QString& step : steps) {
        // All that follows the first space, further spaces included: "m  " gives a message of one
        // space. A step without a space gives an empty string, which is how a bare "ev" reports a
        // read-back without failure.
        const QString rest = step.section(QLatin1Char(' '), 1);
        // The prefixes include the space, so a message may start with any letters. "p 128/256" is
        // split at the slash into 128 and 256. "f" passes a default outcome in all rows, so
        // differences between rows come from the earlier steps. An unknown step fails the test and
        // ends play() there.
        if (step.startsWith(QLatin1String("m ")))
            status.message(rest);
        else if (step.startsWith(QLatin1String("p ")))
            status.progress(rest.section(QLatin1Char('/'), 0, 0).toInt(),
                            rest.section(QLatin1Char('/'), 1).toInt());
        else if (step.startsWith(QLatin1String("t ")))
            status.timing(rest);
        else if (step == QLatin1String("bv"))
            status.beginVerify();
        else if (step == QLatin1String("c"))
            status.comparing();
        else if (step.startsWith(QLatin1String("ev")))
            status.endVerify(rest);
        else if (step == QLatin1String("f"))
            status.finish(UnitOutcome());
        else
            QFAIL(qPrintable(step));
    }
}

// A download up to its success message, without "f", so that rows can append read-back steps to a
// run that is still open.
QStringList programmed() {
    return {QStringLiteral("m Opening ") + File + QStringLiteral("..."),
            QStringLiteral("m ") + Contact, QStringLiteral("p 0/256"), QStringLiteral("p 256/256"),
            QStringLiteral("m ") + Done};
}

} // namespace

class TestRunStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values must be streamed in the order of the columns, with matching types. Plain string
    // literals are fine for the QString columns, since QTest converts them.
    void events_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<Look>("look");
        QTest::addColumn<Caption>("caption");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("blinking");
        QTest::addColumn<bool>("transferBegan");
        QTest::addColumn<QString>("readFailure"); // the read-back's last line but a success
        const auto D = Operation::Download;
        const QString none;

        // The one row that expects blinking: in the others a message or a progress has come in
        // since the start.
        QTest::newRow("waiting") << D << QStringList{} << RunStatus::WaitingText << none
                                 << Look::Blank << Caption::Percentage << 0 << true << false
                                 << none;
        // The engine's reason replaces the waiting text at the end.
        QTest::newRow("no answer")
            << D
            << QStringList{QStringLiteral("m Opening x..."),
                           QStringLiteral("m No response from the unit."), QStringLiteral("f")}
            << "No response from the unit." << none << Look::Blank << Caption::Percentage << 0
            << false << false << none;
        // Block 0 draws the bar and marks the transfer as begun, but the message stays: no
        // "Sending block 0 of 256 blocks" appears.
        QTest::newRow("contact") << D
                                 << QStringList{QStringLiteral("m ") + Contact,
                                                QStringLiteral("p 0/256")}
                                 << Contact << " - Programming image.bin..." << Look::Drawn
                                 << Caption::Percentage << 0 << false << true << none;
        // 128 of 256 blocks is 50 percent. The block count takes over the status line, while the
        // title stays as the contact message set it.
        QTest::newRow("blocks") << D
                                << QStringList{QStringLiteral("m ") + Contact,
                                               QStringLiteral("p 0/256"),
                                               QStringLiteral("p 128/256")}
                                << "Sending block 128 of 256 blocks"
                                << " - Programming image.bin..." << Look::Drawn
                                << Caption::Percentage << 50 << false << true << none;
        // The message alone fills the bar: the value is 100 although the last progress was block 0
        // of 256.
        QTest::newRow("please wait")
            << D
            << QStringList{QStringLiteral("m ") + Contact, QStringLiteral("p 0/256"),
                           QStringLiteral("m ") + FlashMessages::PleaseWaitText}
            << FlashMessages::PleaseWaitText << " - Programming image.bin..." << Look::Drawn
            << Caption::PleaseWait << 100 << false << true << none;
        // With no "f" at the end, this shows that the message itself sets the final status and
        // title; finished() is still expected to be false.
        QTest::newRow("programmed")
            << D << programmed() << Done << " - Programming was completed successfully"
            << Look::Drawn << Caption::Percentage << 100 << false << true << none;
        // The bar keeps the point where the run stopped, blank.
        QTest::newRow("transmitting error at 46%")
            << D
            << QStringList{QStringLiteral("m ") + Contact, QStringLiteral("p 0/256"),
                           QStringLiteral("p 120/256"), QStringLiteral("m Transmitting error."),
                           QStringLiteral("f")}
            << "Transmitting error."
            << " - Transmitting error" << Look::Blank << Caption::Percentage << 46 << false << true
            << none;
        // The message stops the blinking without waiting for "f". The title takes the text without
        // its full stop, unlike "no answer", where the title stays empty. No progress came, so the
        // transfer never began.
        QTest::newRow("timeout while waiting")
            << D << QStringList{QStringLiteral("m Timeout.")} << "Timeout."
            << " - Timeout" << Look::Blank << Caption::Percentage << 0 << false << false << none;
        // 8 of 256 is 3.125 percent, shown as 3. Percentages are cut, not rounded: 120 of 256 is
        // 46.875 and the row above expects 46.
        QTest::newRow("canceled") << D
                                  << QStringList{QStringLiteral("m ") + Contact,
                                                 QStringLiteral("p 0/256"),
                                                 QStringLiteral("p 8/256"),
                                                 QStringLiteral("m Programming was canceled.")}
                                  << "Programming was canceled."
                                  << " - Programming was canceled" << Look::Blank
                                  << Caption::Percentage << 3 << false << true << none;
        // The operation picks the wording: the same kind of progress reads "Reading block" here
        // and "Sending block" in a download. 3 of 10 gives 30.
        QTest::newRow("upload") << Operation::Upload
                                << QStringList{QStringLiteral("m Getting ready to upload data..."),
                                               QStringLiteral("p 0/10"), QStringLiteral("p 3/10")}
                                << "Reading block 3 of 10 blocks"
                                << " - Uploading image.bin..." << Look::Drawn << Caption::Percentage
                                << 30 << false << true << none;
        // The read-back's own lines are not shown; its blocks are counted as verified.
        QTest::newRow("reading back")
            << D
            << programmed() + QStringList{QStringLiteral("bv"), QStringLiteral("m Opening x..."),
                                          QStringLiteral("m Getting ready to upload data..."),
                                          QStringLiteral("p 0/256"), QStringLiteral("p 64/256")}
            << "Verifying block 64 of 256 blocks"
            << " - Programming was completed successfully" << Look::Drawn << Caption::Percentage
            << 25 << false << true << "Getting ready to upload data...";
        // Starting the read-back changes the status line but leaves the bar full and the title as
        // it was, and the blinking does not start again. The bar moves back once read-back blocks
        // arrive, as the row above shows with 64 of 256 giving 25.
        QTest::newRow("power cycle")
            << D << programmed() + QStringList{QStringLiteral("bv")} << RunStatus::VerifyWaitingText
            << " - Programming was completed successfully" << Look::Drawn << Caption::Percentage
            << 100 << false << true << none;
        // No message is played for this text: the comparison step brings both the status and the
        // caption.
        QTest::newRow("comparing")
            << D
            << programmed() + QStringList{QStringLiteral("bv"), QStringLiteral("p 0/256"),
                                          QStringLiteral("p 256/256"), QStringLiteral("c")}
            << FlashMessages::PleaseWaitText << " - Programming was completed successfully"
            << Look::Drawn << Caption::PleaseWait << 100 << false << true << none;
        // A bare "ev" means success, so the status returns to the programming's success text.
        // Caption::Full is expected in this row alone; a run without read-back keeps the
        // percentage.
        QTest::newRow("verified") << D << programmed() + QStringList{QStringLiteral("bv"),
                                                                     QStringLiteral("p 0/256"),
                                                                     QStringLiteral("p 256/256"),
                                                                     QStringLiteral("c"),
                                                                     QStringLiteral("ev"),
                                                                     QStringLiteral("f")}
                                  << Done << " - Programming was completed successfully"
                                  << Look::Drawn << Caption::Full << 100 << false << true << none;
        // The failure given to "ev" becomes the status and, without its full stop, the title. The
        // caption is still the one from the comparison. The read failure stays empty, because the
        // reading itself went through and sent no message.
        QTest::newRow("differences")
            << D
            << programmed() +
                   QStringList{QStringLiteral("bv"),
                               QStringLiteral("p 0/256"),
                               QStringLiteral("p 256/256"),
                               QStringLiteral("c"),
                               QStringLiteral("ev Verifying error: 2 bytes are different."),
                               QStringLiteral("f")}
            << "Verifying error: 2 bytes are different."
            << " - Verifying error: 2 bytes are different" << Look::Blank << Caption::PleaseWait
            << 100 << false << true << none;
        // The bar stops at 64 of 256, so 25, and keeps the percentage since no comparison began.
        // The blank message must not replace "Transmitting error." as the read failure, which is
        // kept without the "Verifying error: " in front.
        QTest::newRow("read-back breaks off")
            << D
            << programmed() + QStringList{QStringLiteral("bv"),
                                          QStringLiteral("p 0/256"),
                                          QStringLiteral("p 64/256"),
                                          QStringLiteral("m Transmitting error."),
                                          QStringLiteral("m  "),
                                          QStringLiteral("ev Verifying error: Transmitting error."),
                                          QStringLiteral("f")}
            << "Verifying error: Transmitting error."
            << " - Verifying error: Transmitting error" << Look::Blank << Caption::Percentage << 25
            << false << true << "Transmitting error.";
    }
    void events() {
        QFETCH(Operation, operation);
        QFETCH(QStringList, steps);
        RunStatus status(operation, File);
        play(status, steps);
        // QTEST compares with the column of that name in the current row, so these names must
        // match those in events_data().
        QTEST(status.status(), "status");
        QTEST(status.titleSuffix(), "title");
        QTEST(status.barLook(), "look");
        QTEST(status.barCaption(), "caption");
        QTEST(status.barValue(), "value");
        QTEST(status.blinking(), "blinking");
        QTEST(status.transferBegan(), "transferBegan");
        QTEST(status.verifyReadFailure(), "readFailure");
        // For an empty list value(-1) gives an empty string instead of failing, so the "waiting"
        // row expects an unfinished run.
        QCOMPARE(status.finished(), steps.value(steps.size() - 1) == QLatin1String("f"));
    }

    // What an event changed, so that a display sets just that.
    void effects_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("step");
        // The flags are held as an int so that the whole set is compared: an extra flag fails the
        // row just as a missing one does.
        QTest::addColumn<int>("effects");
        const auto D = Operation::Download;
        // The status and the value are not in the set, as block 0 changes neither the text nor the
        // 0 of the bar.
        QTest::newRow("contact") << D << QStringList{} << "p 0/256"
                                 << int(RunStatus::BarLookChanged | RunStatus::BarCaptionChanged |
                                        RunStatus::ContactMade);
        // Contact was made by the step before and is not reported twice. 5 of 256 is 1.95 percent,
        // cut to 1, so the bar value does move; block 2 would still give 0.
        QTest::newRow("a block") << D << QStringList{QStringLiteral("p 0/256")} << "p 5/256"
                                 << int(RunStatus::StatusChanged | RunStatus::BarValueChanged);
        QTest::newRow("upload stored")
            << Operation::Upload << QStringList{} << "m Uploading was completed successfully."
            << int(RunStatus::UploadStored | RunStatus::TitleChanged | RunStatus::StatusChanged |
                   RunStatus::BarCaptionChanged);
        // Within the read-back this line reports contact and nothing else: status and title are
        // left out because the read-back's own lines are not shown.
        QTest::newRow("the read-back makes contact")
            << D << QStringList{QStringLiteral("bv")} << "m Getting ready to upload data..."
            << int(RunStatus::ReadBackContact);
        // No bar flag is expected: the bar is already blank and at 0 while the run waits.
        QTest::newRow("timeout") << D << QStringList{} << "m Timeout."
                                 << int(RunStatus::BlinkStopped | RunStatus::StatusChanged |
                                        RunStatus::TitleChanged);
    }
    void effects() {
        QFETCH(Operation, operation);
        QFETCH(QStringList, before);
        QFETCH(QString, step);
        QFETCH(int, effects);
        RunStatus status(operation, File);
        // The changes reported during the prelude are dropped; what counts is the state it leaves
        // for the step under test.
        play(status, before);
        // Just "p " and "m " steps work here: whatever does not start with "p " is sent on as a
        // message, so "bv" or "ev" belong in the prelude.
        const QString rest = step.section(QLatin1Char(' '), 1);
        const RunStatus::Effects got =
            step.startsWith(QLatin1String("p "))
                ? status.progress(rest.section(QLatin1Char('/'), 0, 0).toInt(),
                                  rest.section(QLatin1Char('/'), 1).toInt())
                : status.message(rest);
        QCOMPARE(int(got), effects);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRunStatus)
#include "tst_runstatus.moc"
