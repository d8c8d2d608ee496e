// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/cliwriter.h"
#include "runner/progressestimate.h"
#include "runner/unitoutcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

// What several units programmed at once report, on one output. Plain mode: every message on
// its own line on stdout behind the unit's COM label ("COM3: Erasing the chip..."), and,
// when enabled, one progress line per unit on stderr, for example
//     COM3  [###############               ]  50%  00:42 left, 5.6 KiB/s  Elapsed time: 00:12
// and "COM3  power-cycle the unit  Timeout: 58 seconds" while the unit waits for its power
// cycle before its read-back. Events mode: one compact JSON object a line on stdout, each with
// the unit's "port". Written through CliWriter.
class MultiOutput {
public:
    using Mode = OutputMode;

    MultiOutput(Mode mode, const QStringList& labels, bool progressLines, FILE* out = stdout,
                FILE* bar = stderr, CliWriter::Clock clock = CliWriter::monotonicMs,
                CliWriter::Columns columns = CliWriter::Columns());
    ~MultiOutput();

    // Plain mode only: the device the unit's label stands for, once, as its run starts.
    void device(int unit, const QString& path);
    void message(int unit, const QString& text);
    void progress(int unit, int block, int total);
    void timing(int unit, const QString& text);
    // The unit's read-back begins: it waits for the unit's power cycle until its progress
    // comes.
    void verifying(int unit);
    // The unit's outcome: an event in events mode; nothing in plain mode (the summary tells).
    void result(int unit, int status, OutcomeKind kind, const QString& text);
    // Something the operator must know about the unit that is not its outcome ("Activity log
    // not written: No space left on device."): a line on stderr behind the unit's label, and
    // in events mode also a "warning" event.
    void warning(int unit, const QString& text);
    // Plain mode: a line of the summary on stdout; events mode: on stderr.
    void summaryLine(const QString& text);
    // A warning of the program's own (the record cannot be written, say): a line on stderr,
    // and in events mode also a "warning" event.
    void warning(const QString& text);
    // Removes the progress lines.
    void finish();

private:
    struct UnitState {
        QString label;
        int block = -1;
        int total = 0;
        QString timing;
        bool powerCycle = false;
        ProgressEstimate estimate;
    };

    JsonEvent event(int unit, const char* kind) const;
    QList<StatusLine> lines() const;

    Mode m_mode;
    bool m_linesEnabled;
    CliWriter m_writer;
    CliWriter::Clock m_clock;
    QList<UnitState> m_units;
};
