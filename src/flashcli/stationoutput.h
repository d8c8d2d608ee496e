// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/cliwriter.h"
#include "runner/batchport.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

// What a station reports, on one output. Plain mode: one line on stdout for each unit that is
// done, and one when a port becomes unavailable and when it is back, each starting with the
// local date and time and the port's label:
//
//     2026-03-14 09:30:12 COM1 unit 3 succeeded, 00:41: Programming was completed successfully.
//     2026-03-14 09:31:05 COM2 unit 2 failed with status 2, 00:13: Transmitting error.
//     2026-03-14 09:32:40 COM2 unavailable: COM2 (/dev/ttyUSB1): no such device.
//     2026-03-14 09:33:10 COM2 available again
//
// Events mode: one compact JSON object a line on stdout, each with the port's "port" and the
// unit's sequence number "unit". When enabled (meant for a terminal), one status line per port
// on stderr (see statusLine()), fitted to the terminal's width. Written through CliWriter.
class StationOutput {
public:
    using Mode = OutputMode;

    StationOutput(Mode mode, const QStringList& labels, bool statusLines, FILE* out = stdout,
                  FILE* status = stderr, CliWriter::Columns columns = CliWriter::Columns());
    ~StationOutput();

    void state(int port, BatchPort::State state, int sequence);
    void counts(int port, const BatchCounts& counts);
    void waiting(int port, int sequence);
    // Unit `sequence` failed and the port waits for it to be replaced: a "waiting" event with
    // "replace":true, and the status line says so until the port waits for the next unit.
    void replacing(int port, int sequence);
    void message(int port, int sequence, const QString& text);
    void progress(int port, int sequence, int block, int total);
    void timing(int port, int sequence, const QString& text);
    // The unit's read-back begins: it waits for the unit's power cycle until its progress
    // comes.
    void verifying(int port);
    // A unit is done: its exit status, its outcome, the line that tells it, its time.
    void result(int port, int sequence, int status, OutcomeKind kind, const QString& text,
                qint64 elapsedMs);
    // Something the operator must know about unit `sequence` that is not its outcome
    // ("Activity log not written: No space left on device."): a line on stderr behind the
    // port's label and the unit ("COM1 unit 3: ..."), and in events mode also a "warning"
    // event.
    void warning(int port, int sequence, const QString& text);
    void unavailable(int port, int sequence, const QString& reason);
    void available(int port, int sequence);
    // A line of the summary: on stdout in plain mode, on stderr in events mode.
    void summaryLine(const QString& text);
    // A line for the operator on stderr (the program's name before it).
    void notice(const QString& text);
    // A warning of the program's own (the record cannot be written, say): notice(), and in
    // events mode also a "warning" event.
    void warning(const QString& text);
    // Removes the status lines.
    void finish();

    // What a port's status line shows.
    struct PortState {
        QString label;
        BatchPort::State state = BatchPort::State::Idle;
        int sequence = 1;
        int block = -1;
        int total = 0;
        QString timing;
        bool powerCycle = false; // the unit is to be switched off and on for its read-back
        bool replace = false;    // the unit failed and is to be replaced before the next one
        BatchCounts counts;
    };
    // A port's status line, its label padded to `labelWidth`, for example
    //     COM3  programming unit 4  [#######                       ]  25%  Elapsed time: 00:10
    //     COM3  unit 4: power-cycle the unit  Timeout: 58 seconds
    //     COM3  Unit 5 failed: replace it.
    // each followed by the port's counts ("  passed 3  failed 0").
    static StatusLine statusLine(const PortState& port, qsizetype labelWidth);

private:
    void plainLine(int port, const QString& text);
    JsonEvent event(int port, int sequence, const char* kind) const;
    QList<StatusLine> lines() const;

    Mode m_mode;
    CliWriter m_writer;
    QList<PortState> m_ports;
};
