// SPDX-License-Identifier: MIT
#pragma once

#include "activitylog/activitylog.h"
#include "runner/runstatus.h"

#include <QString>

class SerialFlash;

// Follows one unit's run the way the main window shows it, and builds the run's activity log
// entry from that: the status line, the display's text, the elapsed-time label, the summary
// values of the image and the verification result. The window and the command line leave the
// same entry for the same run; the command line's also names the unit's port.
class RunRecord {
public:
    RunRecord(Operation operation, const QString& file);

    // Takes the engine's Message, Progress and Timing for as long as the engine lives.
    void follow(SerialFlash& engine);

    void message(const QString& text);
    void progress(int block, int total);
    void timing(const QString& text);
    // A line the front end adds to the display itself (not one of the engine's).
    void displayLine(const QString& text);

    // The read-back after a programming: begins, is compared (result: the comparison's text;
    // `verified`: the two were equal), broke off (text: its failure, readBackFailureText()),
    // or was canceled before or while reading. endVerify() closes it in every case. A check
    // that found differences, could not compare or broke off is what the status line tells
    // from then on, so the entry never calls such a programming a success.
    void beginVerify();
    void verifyCompared(const QString& result, bool verified);
    void verifyFailed(const QString& text);
    void verifyCanceled();
    void endVerify();

    // The run is over (its status line then tells the engine's reason when the unit never
    // answered).
    void finish(const UnitOutcome& outcome);
    // Why the line was lost during the run: a line of the log entry of its own.
    void lineLost(const QString& reason) { m_lineLost = reason; }

    const RunStatus& status() const { return m_status; }
    // The status line at the end of the run.
    QString statusText() const;
    // The display's text, lines ended by CR LF.
    QString displayText() const { return m_display; }
    QString verifyResult() const { return m_verifyResult; }
    bool verifyAccepted() const { return m_verifyAccepted; }

    // Writes the entry for this run, with the COM label when one is given (empty: none), and
    // tells whether it was written, not wanted, or lost and why.
    ActivityLogWrite writeLog(const QString& portLabel) const;

private:
    void setSummary(const QString& path);

    Operation m_operation;
    QString m_file;
    RunStatus m_status;
    QString m_display;
    QString m_checksum;
    QString m_version;
    QString m_dateStamp;
    QString m_language;
    bool m_verifyAccepted = false;
    bool m_verifyCanceled = false;
    QString m_verifyResult;
    QString m_verifyFailure; // what the status line tells instead of the programming's success
    QString m_lineLost;
};
