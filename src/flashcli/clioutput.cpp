// SPDX-License-Identifier: MIT
#include "flashcli/clioutput.h"

CliOutput::CliOutput(Mode mode, bool progressBar, FILE* out, FILE* bar, CliWriter::Clock clock,
                     CliWriter::Columns columns)
    : m_mode(mode)
    , m_barEnabled(progressBar && mode == Mode::Plain)
    , m_writer(out, bar)
    , m_clock(clock) {
    if (m_barEnabled)
        m_writer.showStatus(
            CliWriter::Layout::OneLine, [this] { return QList<StatusLine>{this->bar()}; },
            std::move(clock), std::move(columns));
}

CliOutput::~CliOutput() {
    finish();
}

void CliOutput::message(const QString& text) {
    if (m_mode == Mode::Events)
        m_writer.event(JsonEvent("message").text("text", text));
    else
        m_writer.line(text);
}

void CliOutput::progress(int block, int total) {
    if (m_mode == Mode::Events) {
        m_writer.event(JsonEvent("progress").number("block", block).number("total", total));
        return;
    }
    m_block = block;
    m_total = total;
    if (block == 0)
        m_estimate.reset();
    else if (m_barEnabled)
        m_estimate.progress(block, total, m_clock());
    m_writer.statusChanged();
}

void CliOutput::timing(const QString& text) {
    if (m_mode == Mode::Events) {
        m_writer.event(JsonEvent("timing").text("text", text));
        return;
    }
    m_timing = text;
    m_writer.statusChanged();
}

void CliOutput::warning(const QString& port, const QString& text) {
    m_writer.notice(text);
    if (m_mode == Mode::Events)
        m_writer.event(JsonEvent("warning").text("port", port).text("text", text));
}

void CliOutput::finish() {
    m_writer.clearStatus();
    m_block = -1;
    m_timing.clear();
    m_estimate.reset();
}

StatusLine CliOutput::bar() const {
    StatusLine line;
    if (m_block >= 0) {
        line.percent = StatusLine::percentOf(m_block, m_total);
        line.estimate = m_estimate.text();
    }
    line.timing = m_timing;
    return line;
}

void CliOutput::warning(const QString& text) {
    m_writer.notice(text);
    if (m_mode == Mode::Events)
        m_writer.event(JsonEvent("warning").text("text", text));
}
