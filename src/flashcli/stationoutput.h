// SPDX-License-Identifier: MIT
#pragma once

#include "runner/batchport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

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
// on stderr (label, state, progress, units passed and failed), redrawn in place at most ten
// times a second and removed at the end. Outside text is written as visible escapes (plain)
// or as JSON strings (events). Lines are flushed at once.
class StationOutput {
public:
    enum class Mode { Plain, Events };

    StationOutput(Mode mode, const QStringList& labels, bool statusLines, FILE* out = stdout,
                  FILE* status = stderr);
    ~StationOutput();

    void state(int port, BatchPort::State state, int sequence);
    void counts(int port, const BatchCounts& counts);
    void waiting(int port, int sequence);
    void message(int port, int sequence, const QString& text);
    void progress(int port, int sequence, int block, int total);
    void timing(int port, int sequence, const QString& text);
    // A unit is done: its exit status, its outcome, the line that tells it, its time.
    void result(int port, int sequence, int status, OutcomeKind kind, const QString& text,
                qint64 elapsedMs);
    void unavailable(int port, int sequence, const QString& reason);
    void available(int port, int sequence);
    // A line of the summary: on stdout in plain mode, on stderr in events mode.
    void summaryLine(const QString& text);
    // A line for the operator on stderr (the program's name before it).
    void notice(const QString& text);
    // Removes the status lines.
    void finish();

    // The text of one port's status line, without line end, for example
    // "COM3  programming unit 4  [#####               ]  25%  Elapsed time: 00:10  passed 3  failed
    // 0" (and "  canceled 1" once a unit was canceled).
    static QString statusText(const QString& label, BatchPort::State state, int sequence, int block,
                              int total, const QString& timing, const BatchCounts& counts);

private:
    struct PortState {
        QString label;
        BatchPort::State state = BatchPort::State::Idle;
        int sequence = 1;
        int block = -1;
        int total = 0;
        QString timing;
        BatchCounts counts;
    };

    QByteArray stamp() const;
    void writeLine(FILE* stream, const QByteArray& line);
    void plainLine(int port, const QString& text);
    void event(int port, int sequence, const QByteArray& kind, const QByteArray& fields = {});
    void changed();
    void drawLines();
    void clearLines();

    Mode m_mode;
    bool m_linesEnabled;
    bool m_finished = false;
    int m_linesShown = 0;
    FILE* m_out;
    FILE* m_status;
    QList<PortState> m_ports;
    QTimer m_redraw;
};
