// SPDX-License-Identifier: MIT
#pragma once

#include "engine/flashoutcome.h"

#include <QMetaType>
#include <QString>

// How a unit's run ended, as one value that every front end shows, counts and logs the same
// way, and the texts made from it. Nothing here reads a text to decide anything.

enum class Operation { Upload, Download };

// How a run ended, at a glance.
enum class OutcomeKind { Succeeded, Failed, Canceled };

// How far the run had come when it ended.
enum class RunStage {
    Contact,      // reaching the unit: the file check, the port, the wait, the link set-up
    Programming,  // the transfer of a Download
    Verification, // the read-back after a programming and its comparison with the image
    Upload,       // the transfer of an Upload
};

// What went wrong, in the detail the exit status of the command line tells.
enum class FailureCause {
    None,          // the run succeeded or was canceled
    NotReached,    // the file check failed or the port could not be opened
    NoResponse,    // the unit never answered
    NotCompatible, // the image does not suit the unit that answered
    TransmitError, // the link failed (a refusal from the unit, a lost line, a file error)
    TimedOut,      // the unit answered, then fell silent
    Differences,   // the read-back differs from the image, or could not be compared with it
};

struct UnitOutcome {
    OutcomeKind kind = OutcomeKind::Failed;
    RunStage stage = RunStage::Contact;
    FailureCause cause = FailureCause::NotReached;
    // The line that tells the outcome: "Programming was completed successfully.", the reason of
    // a failure ("Transmitting error.", "Verifying error: 2 bytes are different.") or the cancel
    // ("Programming was canceled.").
    QString text;

    static UnitOutcome success(RunStage stage, const QString& text);
    static UnitOutcome failure(RunStage stage, FailureCause cause, const QString& text);
    static UnitOutcome cancel(RunStage stage, const QString& text);
    // How an engine run of `operation` ended. `transferBegan`: the unit took part in the
    // transfer (its first progress came); before that, every end is one of the contact stage.
    static UnitOutcome ofEngine(FlashOutcome outcome, Operation operation, bool transferBegan,
                                const QString& text);

    bool succeeded() const { return kind == OutcomeKind::Succeeded; }
    bool failed() const { return kind == OutcomeKind::Failed; }
    bool canceled() const { return kind == OutcomeKind::Canceled; }

    friend bool operator==(const UnitOutcome&, const UnitOutcome&) = default;
};

Q_DECLARE_METATYPE(UnitOutcome)

// "Succeeded", "Failed" or "Canceled": the word a row shows.
QString outcomeText(OutcomeKind kind);
// "succeeded", "failed" or "canceled": the name scripts and records read.
QString outcomeName(OutcomeKind kind);
// "contact", "programming", "verification" or "upload".
QString stageName(RunStage stage);

// The outcome text of a read-back that broke off: "Verifying error: " and the read-back's own
// reason ("Verifying error: Transmitting error."); a reason that is empty gives "Verifying
// error: The unit could not be read back.".
QString readBackFailureText(const QString& reason);

// The units of a batch, a port or a run by how they ended, and those under way. Only add()
// counts a finished unit, from its outcome: no count is kept any other way.
struct BatchCounts {
    int passed = 0;
    int failed = 0;
    int canceled = 0;
    int running = 0; // a unit answered and is being programmed or verified
    int waiting = 0; // a port waits for its unit to answer

    void add(const UnitOutcome& outcome);
    int finished() const { return passed + failed + canceled; }
    BatchCounts& operator+=(const BatchCounts& other);

    friend bool operator==(const BatchCounts&, const BatchCounts&) = default;
};

// "4 passed, 1 failed", followed by ", 1 canceled" only when a unit was canceled.
QString countsText(const BatchCounts& counts);
// "1 unit", "6 units".
QString unitsText(int count);
// "3 of 4 units succeeded.", or "3 of 4 units succeeded, 1 canceled." when a unit was canceled.
QString succeededText(const BatchCounts& counts);
