// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <functional>

// The activity log: a UTF-8 text file "Kestrova.log" in the program's folder, lines ended by
// CR LF. Every operation that reached the unit leaves one entry, every change of the baud rate
// setting a short note; entries are separated by a line holding a single blank. When a write
// finds the log longer than ActivityLog::SizeLimit bytes, the whole log is first archived
// under a dated name and the log starts again from its last ActivityLog::KeptEntries entries.
// Every field is written on its one line: a line break in it becomes a blank, and any other
// character that would break a line, act on a terminal or turn the text's direction is written
// as a visible escape (VisibleText::escaped: "\u2029", "\x1b", a backslash as "\\").

// What the main window shows at the end of an operation, as the log entry needs it.
struct ActivityLogEntry {
    QString displayText; // the scrolling display; no entry unless it holds "Start time:"
    QString statusText;  // the status line; "successfully" in it marks a successful run
    QString timingText;  // the elapsed-time label, written as it stands
    QString checksum;    // the summary labels
    QString version;
    QString dateStamp;
    QString language;
    QString operationFile; // the image programmed, or the file an upload was saved into
    static constexpr int UploadMode = 1; // the values of operationMode
    static constexpr int DownloadMode = 2;
    int operationMode = DownloadMode;
    bool verifying = false; // the user accepted a verification after this programming
    QString verifyResult;
    // The COM label ("COM3") of a run that the command line made; the window leaves it empty.
    // Only the label, never a device path: a line starting with "/" would start an entry.
    QString port;
    // Why the line was lost during the run, when it was ("COM5 (rfc2217://bench-7:2217)
    // failed: ..."): a line of its own right after the status line. Empty: no such line.
    QString lineLost;
};

// What became of an entry: written, not asked for, or lost, and then why.
struct ActivityLogWrite {
    enum class Result {
        Written,   // the entry is in the log
        NotWanted, // no entry was due: the run never reached the unit, the log option says
                   // none, the note's log does not exist
        Failed,    // the entry could not be written; the log is as it was before
    };
    Result result = Result::NotWanted;
    QString reason; // Failed: the file system's reason, "No space left on device"

    bool written() const { return result == Result::Written; }
    bool failed() const { return result == Result::Failed; }
    // For a failed write the line to tell the user, "Activity log not written: No space left on
    // device."; empty otherwise.
    QString notWrittenText() const;
};

// Appends the operation entry, as far as the stored log option asks for it. Trims the log
// first when it has grown past the limit. The check, the trim and the append hold the log's
// lock, so entries of several processes at once are neither cut, lost nor interleaved. A step
// of the trim that fails is passed over (the log then stays longer); an entry that cannot be
// written is reported with the reason, and neither the old log nor a half entry is ever left
// in its place.
ActivityLogWrite WriteActivityLog(const ActivityLogEntry& entry);

// Appends the baud rate note when the setting was changed and the log already exists.
ActivityLogWrite LogBaudRateChange(bool baudRateChanged, bool is57600Selected);

namespace ActivityLog {

// A log longer than this many bytes is trimmed before the next write.
inline constexpr qint64 SizeLimit = 16384;
// A trim keeps this many entries, counted from the end.
inline constexpr int KeptEntries = 30;

inline constexpr auto FileName = "Kestrova.log";
inline constexpr auto ScratchFileName = "Kestrova1.log";
inline constexpr auto NoEntriesText = "The Activity log is empty.";

// The log file, its scratch copy while trimming, and the archive name for a log last
// modified on `modified` (`alternative` adds the current time of day as "_hhmm").
QString logPath();
QString scratchPath();
QString archivePath(const QDate& modified, bool alternative);

// True when the log exists as a file.
bool logExists();

// The current local date and time. Tests replace the clock; an empty function restores the
// system clock.
using Clock = std::function<QDateTime()>;
QDateTime now();
void setClock(Clock clock);

// "MM/dd/yyyy h:mm:ss AM" with English separators and designators, on every machine.
QString stamp(const QDateTime& time);
// A count with at least two digits and "," between groups of thousands: 5 "05", 2048 "2,048".
QString groupedSize(qint64 value);

// An entry starts at a line that begins with "/": the absolute path of the operation's file.
bool startsEntry(QByteArrayView line);

// Archives the log and keeps its last KeptEntries entries, holding the log's lock (the one
// every append takes too). At every instant a whole "Kestrova.log" exists, and the archive is
// whole before the log is replaced. False when the log was left as it was (it cannot be read
// or written, the scratch copy cannot be written, no archive name is free, a rename fails);
// no scratch file and no archive of this trim are left behind then.
bool trim();

// The steps of a trim, in order: the kept part is in the scratch file; the archive holds the
// whole log; the scratch file has replaced the log.
enum class TrimStep { ScratchWritten, Archived, Replaced };
// Test-only: called after each step, so that a test can stop the process there. Null (the
// default) calls nothing.
using TrimStepHook = void (*)(TrimStep);
void setTrimStepHook(TrimStepHook hook);

} // namespace ActivityLog
