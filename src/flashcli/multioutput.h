// SPDX-License-Identifier: MIT
#pragma once

#include "runner/progressestimate.h"
#include "runner/unitoutcome.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <cstdio>

// What several units programmed at once report, on one output. Plain mode: every message on
// its own line on stdout behind the unit's COM label ("COM3: Erasing the chip..."), and,
// when enabled, one progress line per unit on stderr (label, bar, percentage, elapsed time),
// redrawn in place at most ten times a second and removed at the end. Events mode: one
// compact JSON object a line on stdout, each with the unit's "port". Lines are flushed at once.
// Plain messages and the summary lines write line breaks and control characters as visible
// escapes (VisibleText).
class MultiOutput {
public:
    enum class Mode { Plain, Events };

    MultiOutput(Mode mode, const QStringList& labels, bool progressLines, FILE* out = stdout,
                FILE* bar = stderr);
    ~MultiOutput();

    // Plain mode only: the device the unit's label stands for, once, as its run starts.
    void device(int unit, const QString& path);
    void message(int unit, const QString& text);
    void progress(int unit, int block, int total);
    void timing(int unit, const QString& text);
    // The unit's outcome: an event in events mode; nothing in plain mode (the summary tells).
    void result(int unit, int status, OutcomeKind kind, const QString& text);
    // Plain mode: a line of the summary on stdout; events mode: on stderr.
    void summaryLine(const QString& text);
    // Removes the progress lines.
    void finish();

    // One unit's progress line, without line end: for example
    // "COM3  [###############               ]  50%  Elapsed time: 00:12".
    static QString progressText(const QString& label, int block, int total, const QString& timing,
                                const QString& estimate = QString());

private:
    struct UnitState {
        QString label;
        int block = -1;
        int total = 0;
        QString timing;
        ProgressEstimate estimate;
    };

    void writeLine(FILE* stream, const QByteArray& line);
    void event(int unit, const QByteArray& kind, const QByteArray& fields);
    void changed();
    void drawLines();
    void clearLines();

    Mode m_mode;
    bool m_linesEnabled;
    bool m_finished = false;
    int m_linesShown = 0;
    FILE* m_out;
    FILE* m_bar;
    QList<UnitState> m_units;
    QTimer m_redraw;
};
