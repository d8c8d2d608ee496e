// SPDX-License-Identifier: MIT
#include "flashcli/multioutput.h"

#include <algorithm>

MultiOutput::MultiOutput(Mode mode, const QStringList& labels, bool progressLines, FILE* out,
                         FILE* bar, CliWriter::Clock clock, CliWriter::Columns columns)
    : m_mode(mode)
    , m_linesEnabled(progressLines && mode == Mode::Plain)
    , m_writer(out, bar)
    , m_clock(clock) {
    for (const QString& label : labels) {
        UnitState unit;
        unit.label = label;
        m_units.append(unit);
    }
    if (m_linesEnabled)
        m_writer.showStatus(
            CliWriter::Layout::Block, [this] { return lines(); }, std::move(clock),
            std::move(columns));
}

MultiOutput::~MultiOutput() {
    finish();
}

void MultiOutput::device(int unit, const QString& path) {
    if (m_mode == Mode::Plain && !path.isEmpty())
        message(unit, QStringLiteral("Device ") + path);
}

void MultiOutput::message(int unit, const QString& text) {
    if (m_mode == Mode::Events)
        m_writer.event(event(unit, "message").text("text", text));
    else
        m_writer.line(m_units[unit].label + QStringLiteral(": ") + text);
}

void MultiOutput::progress(int unit, int block, int total) {
    if (m_mode == Mode::Events) {
        m_writer.event(event(unit, "progress").number("block", block).number("total", total));
        return;
    }
    UnitState& state = m_units[unit];
    state.block = block;
    state.total = total;
    state.powerCycle = false;
    if (block == 0)
        state.estimate.reset();
    else if (m_linesEnabled)
        state.estimate.progress(block, total, m_clock());
    m_writer.statusChanged();
}

void MultiOutput::timing(int unit, const QString& text) {
    if (m_mode == Mode::Events) {
        m_writer.event(event(unit, "timing").text("text", text));
        return;
    }
    m_units[unit].timing = text;
    m_writer.statusChanged();
}

void MultiOutput::verifying(int unit) {
    UnitState& state = m_units[unit];
    state.powerCycle = true;
    state.block = -1;
    state.timing.clear();
    state.estimate.reset();
    m_writer.statusChanged();
}

void MultiOutput::result(int unit, int status, OutcomeKind kind, const QString& text) {
    m_units[unit].powerCycle = false;
    if (m_mode == Mode::Events)
        m_writer.event(event(unit, "result")
                           .number("status", status)
                           .text("outcome", outcomeName(kind))
                           .text("text", text));
}

void MultiOutput::warning(int unit, const QString& text) {
    m_writer.notice(m_units[unit].label + QStringLiteral(": ") + text);
    if (m_mode == Mode::Events)
        m_writer.event(event(unit, "warning").text("text", text));
}

void MultiOutput::summaryLine(const QString& text) {
    m_writer.line(text, m_mode == Mode::Events ? CliWriter::Stream::Err : CliWriter::Stream::Out);
}

void MultiOutput::finish() {
    m_writer.endStatus();
}

JsonEvent MultiOutput::event(int unit, const char* kind) const {
    JsonEvent event(kind);
    event.text("port", m_units[unit].label);
    return event;
}

QList<StatusLine> MultiOutput::lines() const {
    qsizetype width = 0;
    for (const UnitState& unit : m_units)
        width = std::max(width, unit.label.size());
    QList<StatusLine> lines;
    for (const UnitState& unit : m_units) {
        StatusLine line;
        line.lead = unit.label.leftJustified(width);
        if (unit.powerCycle) {
            line.lead += QStringLiteral("  power-cycle the unit");
            line.shortLead = unit.label.leftJustified(width) + QStringLiteral(" power-cycle");
        } else if (unit.block >= 0) {
            line.percent = StatusLine::percentOf(unit.block, unit.total);
            line.estimate = unit.estimate.text();
        }
        line.timing = unit.timing;
        lines.append(line);
    }
    return lines;
}

void MultiOutput::warning(const QString& text) {
    m_writer.notice(text);
    if (m_mode == Mode::Events)
        m_writer.event(JsonEvent("warning").text("text", text));
}
