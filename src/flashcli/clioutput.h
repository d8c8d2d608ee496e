// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/cliwriter.h"
#include "runner/progressestimate.h"

#include <QString>

#include <cstdio>

// What one unit's run reports. Plain mode: every message text on its own line on stdout, and,
// when enabled, a progress bar redrawn in place on stderr (meant for a terminal): the
// percentage, the time left and the speed once ProgressEstimate gives them, the elapsed
// time, for example
//     [###############               ]  50%  00:42 left, 5.6 KiB/s  Elapsed time: 00:12
// Events mode: one compact JSON object a line on stdout. Written through CliWriter.
class CliOutput {
public:
    using Mode = OutputMode;

    CliOutput(Mode mode, bool progressBar, FILE* out = stdout, FILE* bar = stderr,
              CliWriter::Clock clock = CliWriter::monotonicMs,
              CliWriter::Columns columns = CliWriter::Columns());
    ~CliOutput();

    void message(const QString& text);
    void progress(int block, int total);
    void timing(const QString& text);
    // Something the operator must know that is not the run's outcome ("Activity log not
    // written: No space left on device."): a line on stderr; in events mode also a "warning"
    // event naming the unit's port.
    void warning(const QString& port, const QString& text);
    // A warning of the program's own (the record cannot be written, say): a line on stderr,
    // and in events mode also a "warning" event.
    void warning(const QString& text);
    // Removes the progress bar, if one is shown, and forgets the progress: a new transfer
    // draws it again.
    void finish();

private:
    StatusLine bar() const;

    Mode m_mode;
    bool m_barEnabled;
    CliWriter m_writer;
    CliWriter::Clock m_clock;
    int m_block = -1;
    int m_total = 0;
    QString m_timing;
    ProgressEstimate m_estimate;
};
