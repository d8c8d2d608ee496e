// SPDX-License-Identifier: MIT
#pragma once

#include "runner/runplan.h"

#include <QFlags>
#include <QString>

// What the operator is shown of one run, worked out from the engine's events: the status
// line, the part of the window title after the program's title, the progress bar and the
// elapsed-time label. Pure: no timers, no widgets, no files. The main window shows what it
// says, the activity log entry takes its status line, and the command line its outcome text,
// so every front end reads a run the same way.
//
// The engine tells its outcome in texts; this is the one place that reads them: "Getting
// ready" (contact made, the transfer begins), "Please wait", "successfully", "Transmitting",
// "canceled.", "The software" and the exact "Timeout.".
class RunStatus {
public:
    // The status line while the run waits for the unit.
    static const QString WaitingText;
    // The status line while a verification waits for the unit to be switched off and on.
    static const QString VerifyWaitingText;

    // What an event changed, so that a display sets just that (and sets it again when the
    // event says so, whatever the display holds now).
    enum Effect {
        NoEffect = 0,
        StatusChanged = 0x1,     // status()
        TitleChanged = 0x2,      // titleSuffix()
        BarLookChanged = 0x4,    // barLook()
        BarCaptionChanged = 0x8, // barCaption() and barValue()
        BarValueChanged = 0x10,  // barValue()
        BlinkStopped = 0x20,     // the status line stops blinking and shows
        ContactMade = 0x40,      // the first progress event: the transfer begins
        UploadStored = 0x80,     // an Upload succeeded: its file now holds the unit's memory
        ReadBackContact = 0x100, // a read-back made contact with the unit
    };
    Q_DECLARE_FLAGS(Effects, Effect)

    // How the bar looks: blank (drawn in the window's colours) until contact, then drawn.
    enum class BarLook { Blank, Drawn };
    // What the bar's caption shows: its percentage, "Please wait..." or "100%".
    enum class BarCaption { Percentage, PleaseWait, Full };

    explicit RunStatus(Operation operation = Operation::Download, const QString& file = {});

    // What the run does and to which file (the title names it), and whether the engine's run
    // is a read-back; the main window sets them from its driver state before each event.
    void setOperation(Operation operation) { m_operation = operation; }
    void setFile(const QString& file);
    void setVerifying(bool verifying) { m_verifying = verifying; }

    // A run begins: the status line waits (and blinks), the bar is blank at 0. The timing
    // text and the last percentage stay until the run's own replace them.
    Effects begin();
    Effects message(const QString& text);
    Effects progress(int block, int total);
    void timing(const QString& text);

    // The read-back after a programming: it waits for the unit, shows its blocks as
    // "Verifying block", and the comparison as "Please wait for a few seconds...". The
    // engine's own lines are not shown meanwhile.
    Effects beginVerify();
    Effects comparing();
    // The read-back is over: the success of the programming is shown again, unless `failure`
    // tells that the check found differences or could not be made; then the status line and
    // the title tell that, and the bar keeps its value without the success look.
    Effects endVerify(const QString& failure = QString());

    // The run is over. A run that ended before the unit answered shows the engine's last
    // line (its reason) instead of the waiting text.
    Effects finish(const UnitOutcome& outcome);

    QString status() const;
    bool blinking() const { return m_blinking; }
    // The title after the program's own, for example " - Programming image.bin..."; empty
    // while the title is the program's alone.
    QString titleSuffix() const { return m_title; }
    BarLook barLook() const { return m_barLook; }
    BarCaption barCaption() const { return m_barCaption; }
    int barValue() const { return m_barValue; }
    // The last block percentage (the background title shows it).
    int percent() const { return m_percent; }
    QString timingText() const { return m_timing; }
    bool timingShown() const { return m_timingShown; }
    // The timing counts the transfer's elapsed time (not the unit wait's countdown).
    bool timingIsElapsed() const { return m_timingElapsed; }
    // The status line counts blocks ("Sending block 5 of 256 blocks").
    bool countingBlocks() const { return m_countingBlocks; }
    bool verifying() const { return m_verifying; }
    // The run's transfer began (the unit took part: its first progress came), not counting a
    // read-back's.
    bool transferBegan() const { return m_transferBegan; }
    // The engine's last line of the run, blank lines aside (not those of a read-back).
    QString lastMessage() const { return m_lastMessage; }
    // The last line of a read-back that did not succeed: why it failed.
    QString verifyReadFailure() const { return m_verifyReadFailure; }
    // A read-back's engine run reported its cancel.
    bool verifyCanceled() const { return m_verifyCanceled; }
    // The run's outcome, once finished.
    const UnitOutcome& outcome() const { return m_outcome; }
    bool finished() const { return m_finished; }

private:
    void setStatus(const QString& text, Effects* effects);
    void setTitle(const QString& suffix, Effects* effects);

    Operation m_operation;
    QString m_file;
    QString m_fileName; // the name part of the run's file, for the title
    QString m_status;
    bool m_blinking = false;
    QString m_title;
    BarLook m_barLook = BarLook::Blank;
    BarCaption m_barCaption = BarCaption::Percentage;
    int m_barValue = 0;
    int m_percent = 0;
    QString m_timing;
    bool m_timingShown = false;
    bool m_timingElapsed = false;
    bool m_countingBlocks = false; // status() counts m_block of m_total (built when asked for)
    int m_block = 0;
    int m_total = 0;
    bool m_verifying = false;
    bool m_transferBegan = false;
    QString m_lastMessage;
    QString m_verifyReadFailure;
    bool m_verifyCanceled = false;
    UnitOutcome m_outcome;
    bool m_finished = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RunStatus::Effects)
