// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/statusline.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

class QSocketNotifier;

// What a command writes: plain text, or one JSON event a line.
enum class OutputMode { Plain, Events };

// One JSON event, built field by field in the order given:
//     JsonEvent("result").text("port", "COM3").number("status", 0)
// gives {"event":"result","port":"COM3","status":0}.
class JsonEvent {
public:
    explicit JsonEvent(const char* kind);

    JsonEvent& text(const char* name, const QString& value);
    JsonEvent& number(const char* name, qint64 value);
    JsonEvent& flag(const char* name, bool value);

    // The object, without line end.
    QByteArray toJson() const;

private:
    QByteArray m_fields;
};

// The one writer of kestrova-flash's output: lines on stdout and stderr, JSON events, and the
// status lines that a terminal shows on stderr.
//
// Every line is flushed at once, so that a program reading the output sees each one when it
// happens. A plain line may carry a file name, a device name or what an image holds: nothing
// in it may break the line or reach the terminal as a control, so it is written through
// VisibleText::escaped(). Events carry such text as JSON strings instead, unchanged. A reader
// that went away must not stop a run (every unit still needs its reboot request), so write
// errors are ignored (SIGPIPE is ignored by the program).
//
// Status lines, when shown, are redrawn in place at most ten times a second as what they show
// changes, removed before any other line is written on their terminal and drawn again after
// it. Each is fitted to the terminal's width
// (StatusLine::fitted), read on every redraw, and redrawn when the terminal's size changes
// (SIGWINCH). On a terminal of NarrowestTerminal columns or fewer they are not drawn at all.
class CliWriter {
public:
    enum class Stream { Out, Err };
    // How the status lines are redrawn: one line with the cursor on it (carriage return), or
    // a block of lines below the output, the cursor under the block.
    enum class Layout { OneLine, Block };

    // A monotonic clock in milliseconds.
    using Clock = std::function<qint64()>;
    // The terminal's width in columns: 0 when it does not say, below 0 for no terminal.
    using Columns = std::function<int()>;
    // The status lines to draw now.
    using Lines = std::function<QList<StatusLine>()>;

    static constexpr int RedrawMs = 100;
    static constexpr int NarrowestTerminal = 40;

    explicit CliWriter(FILE* out = stdout, FILE* err = stderr);
    ~CliWriter();
    CliWriter(const CliWriter&) = delete;
    CliWriter& operator=(const CliWriter&) = delete;

    static qint64 monotonicMs();
    // A JSON string literal for `text`, quotes included.
    static QByteArray jsonString(const QString& text);
    // The width of the terminal that `stream` writes to (TIOCGWINSZ), as Columns gives it; 0
    // for a stream in memory.
    static int terminalColumns(FILE* stream);
    // A line for the operator: the program's name, then `text` as visible text.
    static QString noticeText(const QString& text);

    // `text` as visible text, on its own line.
    void line(const QString& text, Stream stream = Stream::Out);
    // noticeText(text) on its own line on stderr.
    void notice(const QString& text);
    // The event on its own line on stdout.
    void event(const JsonEvent& event);
    // `text` as it is, for the program's own texts (usage, help); no line end is added.
    void text(const QString& text, Stream stream = Stream::Out);

    // Shows status lines on stderr from now on: `lines` gives them at each redraw. `columns`
    // defaults to terminalColumns() of stderr.
    void showStatus(Layout layout, Lines lines, Clock clock = monotonicMs, Columns columns = {});
    // What the status lines show has changed: they are redrawn, at once or within RedrawMs.
    void statusChanged();
    // Removes the status lines now; they come back with the next change or line.
    void clearStatus();
    // Removes the status lines for good.
    void endStatus();

private:
    void writeLine(Stream stream, const QByteArray& line);
    void drawStatus();
    FILE* file(Stream stream) const { return stream == Stream::Out ? m_out : m_err; }
    // The rows that the status lines on the terminal take at its width of `columns`: a
    // terminal that re-wraps its text when it gets narrower (most do) has made each line that
    // no longer fits into several.
    int rowsShown(int columns) const;
    // Moves the cursor to the first column of the first status row.
    QByteArray toStatusStart(int columns) const;

    FILE* m_out;
    FILE* m_err;
    bool m_status = false;       // status lines are shown from now on
    bool m_outOnTerminal = true; // stdout shows on the terminal of the status lines
    Layout m_layout = Layout::OneLine;
    Lines m_lines;
    Clock m_clock;
    Columns m_columns;
    QList<qsizetype> m_shownLengths; // the status lines on the terminal now, in characters
    QByteArray m_lastDrawn;
    qint64 m_lastDrawMs = 0;
    bool m_drawn = false; // drawn at least once
    QTimer m_redraw;
    std::shared_ptr<QSocketNotifier> m_resize;
};
