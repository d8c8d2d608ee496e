// SPDX-License-Identifier: MIT
#pragma once

#include "runner/progressestimate.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>

// Writes what a run reports. Plain mode: every message text on its own line on stdout, with
// line breaks and control characters in it written as visible escapes (VisibleText), and,
// when enabled, a progress bar redrawn in place on stderr (meant for a terminal). Events
// mode: one compact JSON object a line on stdout. Every line is flushed at once, so a
// program reading the output sees each event when it happens.
class CliOutput {
public:
    enum class Mode { Plain, Events };

    // A monotonic clock in milliseconds, for the time left and the speed the bar shows.
    using Clock = std::function<qint64()>;
    static qint64 monotonicMs();

    CliOutput(Mode mode, bool progressBar, FILE* out = stdout, FILE* bar = stderr,
              Clock clock = monotonicMs);
    ~CliOutput();

    void message(const QString& text);
    void progress(int block, int total);
    void timing(const QString& text);
    // Removes the progress bar, if one is shown.
    void finish();

    // The bar's text for a given state, without the carriage return: for example
    // "[##########          ]  50%  00:42 left, 5.6 KiB/s  Elapsed time: 00:12" (the time
    // left and the speed once ProgressEstimate gives them).
    static QString barText(int block, int total, const QString& timing,
                           const QString& estimate = QString());

private:
    void writeLine(const QByteArray& line);
    void drawBar();
    void clearBar();

    Mode m_mode;
    bool m_barEnabled;
    bool m_barShown = false;
    FILE* m_out;
    FILE* m_bar;
    int m_block = -1;
    int m_total = 0;
    QString m_timing;
    QString m_lastBar;
    Clock m_clock;
    ProgressEstimate m_estimate;
};
