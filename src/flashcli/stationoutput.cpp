// SPDX-License-Identifier: MIT
#include "flashcli/stationoutput.h"

#include "engine/flashmessages.h"

#include <QDateTime>

#include <algorithm>

namespace {

QString stateWord(BatchPort::State state) {
    switch (state) {
    case BatchPort::State::Idle:
        return QStringLiteral("starting");
    case BatchPort::State::Waiting:
        return QStringLiteral("waiting for unit");
    case BatchPort::State::Programming:
        return QStringLiteral("programming unit");
    case BatchPort::State::Verifying:
        return QStringLiteral("verifying unit");
    case BatchPort::State::Unavailable:
        return QStringLiteral("unavailable");
    case BatchPort::State::Stopping:
        return QStringLiteral("stopping");
    case BatchPort::State::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

// The state in fewer columns, for a narrow terminal.
QString shortStateWord(BatchPort::State state) {
    switch (state) {
    case BatchPort::State::Programming:
        return QStringLiteral("programming");
    case BatchPort::State::Verifying:
        return QStringLiteral("verifying");
    default:
        return stateWord(state);
    }
}

bool showsUnit(BatchPort::State state) {
    return state == BatchPort::State::Waiting || state == BatchPort::State::Programming ||
           state == BatchPort::State::Verifying;
}

bool showsProgress(BatchPort::State state) {
    return state == BatchPort::State::Programming || state == BatchPort::State::Verifying ||
           state == BatchPort::State::Stopping;
}

} // namespace

StationOutput::StationOutput(Mode mode, const QStringList& labels, bool statusLines, FILE* out,
                             FILE* status, CliWriter::Columns columns)
    : m_mode(mode)
    , m_writer(out, status) {
    for (const QString& label : labels) {
        PortState port;
        port.label = label;
        m_ports.append(port);
    }
    if (statusLines)
        m_writer.showStatus(
            CliWriter::Layout::Block, [this] { return lines(); }, CliWriter::monotonicMs,
            std::move(columns));
}

StationOutput::~StationOutput() {
    finish();
}

void StationOutput::state(int port, BatchPort::State state, int sequence) {
    PortState& p = m_ports[port];
    if (state == BatchPort::State::Waiting) {
        p.block = -1;
        p.total = 0;
        p.timing.clear();
        p.powerCycle = false;
    }
    if (state != BatchPort::State::Waiting)
        p.replace = false;
    p.state = state;
    p.sequence = sequence;
    m_writer.statusChanged();
}

void StationOutput::counts(int port, const BatchCounts& counts) {
    m_ports[port].counts = counts;
    m_writer.statusChanged();
}

void StationOutput::waiting(int port, int sequence) {
    PortState& p = m_ports[port];
    p.replace = false;
    p.sequence = sequence;
    m_writer.statusChanged();
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "waiting"));
}

void StationOutput::replacing(int port, int sequence) {
    PortState& p = m_ports[port];
    p.replace = true;
    p.sequence = sequence;
    m_writer.statusChanged();
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "waiting").flag("replace", true));
}

void StationOutput::message(int port, int sequence, const QString& text) {
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "message").text("text", text));
}

void StationOutput::progress(int port, int sequence, int block, int total) {
    if (m_mode == Mode::Events)
        m_writer.event(
            event(port, sequence, "progress").number("block", block).number("total", total));
    m_ports[port].block = block;
    m_ports[port].total = total;
    m_ports[port].powerCycle = false;
    m_writer.statusChanged();
}

void StationOutput::timing(int port, int sequence, const QString& text) {
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "timing").text("text", text));
    m_ports[port].timing = text;
    m_writer.statusChanged();
}

void StationOutput::verifying(int port) {
    PortState& p = m_ports[port];
    p.powerCycle = true;
    p.block = -1;
    p.total = 0;
    p.timing.clear();
    m_writer.statusChanged();
}

void StationOutput::result(int port, int sequence, int status, OutcomeKind kind,
                           const QString& text, qint64 elapsedMs) {
    m_ports[port].powerCycle = false;
    const QString elapsed = FlashMessages::elapsedText(elapsedMs);
    if (m_mode == Mode::Events) {
        m_writer.event(event(port, sequence, "result")
                           .number("status", status)
                           .text("outcome", outcomeName(kind))
                           .text("text", text)
                           .text("elapsed", elapsed));
        return;
    }
    const QString outcome = kind == OutcomeKind::Failed
                                ? QStringLiteral("failed with status %1").arg(status)
                                : outcomeName(kind);
    plainLine(port, QStringLiteral("unit %1 %2, %3: %4").arg(sequence).arg(outcome, elapsed, text));
}

void StationOutput::warning(int port, int sequence, const QString& text) {
    m_writer.notice(QStringLiteral("%1 unit %2: ").arg(m_ports[port].label).arg(sequence) + text);
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "warning").text("text", text));
}

void StationOutput::unavailable(int port, int sequence, const QString& reason) {
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "unavailable").text("text", reason));
    else
        plainLine(port, QStringLiteral("unavailable: ") + reason);
}

void StationOutput::available(int port, int sequence) {
    if (m_mode == Mode::Events)
        m_writer.event(event(port, sequence, "available"));
    else
        plainLine(port, QStringLiteral("available again"));
}

void StationOutput::summaryLine(const QString& text) {
    m_writer.line(text, m_mode == Mode::Events ? CliWriter::Stream::Err : CliWriter::Stream::Out);
}

void StationOutput::notice(const QString& text) {
    m_writer.notice(text);
}

void StationOutput::warning(const QString& text) {
    m_writer.notice(text);
    if (m_mode == Mode::Events)
        m_writer.event(JsonEvent("warning").text("text", text));
}

void StationOutput::finish() {
    m_writer.endStatus();
}

StatusLine StationOutput::statusLine(const PortState& port, qsizetype labelWidth) {
    const QString label = port.label.leftJustified(labelWidth);
    StatusLine line;
    if (port.powerCycle &&
        (port.state == BatchPort::State::Verifying || port.state == BatchPort::State::Stopping)) {
        line.lead = label + QStringLiteral("  unit %1: power-cycle the unit").arg(port.sequence);
        line.shortLead = label + QStringLiteral(" power-cycle unit %1").arg(port.sequence);
        line.timing = port.timing;
    } else if (port.replace && port.state == BatchPort::State::Waiting) {
        line.lead = label + QStringLiteral("  Unit %1 failed: replace it.").arg(port.sequence);
        line.shortLead = label + QStringLiteral(" replace unit %1").arg(port.sequence);
    } else {
        line.lead = label + QStringLiteral("  ") + stateWord(port.state);
        line.shortLead = label + QLatin1Char(' ') + shortStateWord(port.state);
        if (showsUnit(port.state)) {
            line.lead += QLatin1Char(' ') + QString::number(port.sequence);
            line.shortLead += QLatin1Char(' ') + QString::number(port.sequence);
        }
        if (showsProgress(port.state) && port.block >= 0) {
            line.percent = StatusLine::percentOf(port.block, port.total);
            line.timing = port.timing;
        }
    }
    const BatchCounts& counts = port.counts;
    line.tail = QStringLiteral("passed %1  failed %2").arg(counts.passed).arg(counts.failed);
    line.shortTail = QStringLiteral("ok %1 failed %2").arg(counts.passed).arg(counts.failed);
    if (counts.canceled > 0) {
        line.tail += QStringLiteral("  canceled %1").arg(counts.canceled);
        line.shortTail += QStringLiteral(" canceled %1").arg(counts.canceled);
    }
    return line;
}

void StationOutput::plainLine(int port, const QString& text) {
    m_writer.line(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QLatin1Char(' ') + m_ports[port].label + QLatin1Char(' ') + text);
}

JsonEvent StationOutput::event(int port, int sequence, const char* kind) const {
    JsonEvent event(kind);
    event.text("port", m_ports[port].label).number("unit", sequence);
    return event;
}

QList<StatusLine> StationOutput::lines() const {
    qsizetype width = 0;
    for (const PortState& port : m_ports)
        width = std::max(width, port.label.size());
    QList<StatusLine> lines;
    for (const PortState& port : m_ports)
        lines.append(statusLine(port, width));
    return lines;
}
