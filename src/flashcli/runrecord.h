// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/flashoptions.h"

#include <QString>

class SerialFlash;

// Follows one unit's run the way the main window does, so that the command line leaves the
// same activity log entry as the window would for the same run: the status line, the display
// text, the elapsed-time label, the summary values of the image and the verification result.
class RunRecord {
public:
    RunRecord(FlashRequest::Command command, const QString& file);

    // Takes the engine's Message, Progress and Timing for as long as the engine lives.
    void follow(SerialFlash& engine);

    void message(const QString& text);
    void progress(int block, int total);
    void timing(const QString& text);

    // The read-back after a programming: begins, is compared (result: the comparison's
    // text), or was canceled before or while reading. end() closes it in every case.
    void beginVerify();
    void verifyCompared(const QString& result);
    void verifyCanceled();
    void endVerify();

    // The status line at the end of the run.
    QString statusText() const;

    // Writes the entry for this run, with the COM label when one is given (empty: none).
    void writeLog(const QString& portLabel) const;

private:
    void setSummary(const QString& path);

    bool m_upload;
    QString m_file;
    QString m_status;
    QString m_lastMessage;
    QString m_display;
    QString m_timing;
    QString m_checksum;
    QString m_version;
    QString m_dateStamp;
    QString m_language;
    bool m_verifying = false;
    bool m_verifyDone = false;
    bool m_verifyReadDone = false;
    bool m_verifyCanceled = false;
    QString m_verifyResult;
};
