// SPDX-License-Identifier: MIT
#include "flashcli/stationoutput.h"

#include "engine/flashmessages.h"
#include "flashcli/clioutput.h"
#include "platform/visibletext.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

constexpr int RedrawMs = 100;

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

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
                             FILE* status)
    : m_mode(mode)
    , m_linesEnabled(statusLines)
    , m_out(out)
    , m_status(status) {
    for (const QString& label : labels) {
        PortState port;
        port.label = label;
        m_ports.append(port);
    }
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(RedrawMs);
    QObject::connect(&m_redraw, &QTimer::timeout, [this] { drawLines(); });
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
    }
    p.state = state;
    p.sequence = sequence;
    changed();
}

void StationOutput::counts(int port, const BatchCounts& counts) {
    m_ports[port].counts = counts;
    changed();
}

void StationOutput::waiting(int port, int sequence) {
    if (m_mode == Mode::Events)
        event(port, sequence, "waiting");
}

void StationOutput::message(int port, int sequence, const QString& text) {
    if (m_mode == Mode::Events)
        event(port, sequence, "message", ",\"text\":" + jsonString(text));
}

void StationOutput::progress(int port, int sequence, int block, int total) {
    if (m_mode == Mode::Events)
        event(port, sequence, "progress",
              ",\"block\":" + QByteArray::number(block) +
                  ",\"total\":" + QByteArray::number(total));
    m_ports[port].block = block;
    m_ports[port].total = total;
    changed();
}

void StationOutput::timing(int port, int sequence, const QString& text) {
    if (m_mode == Mode::Events)
        event(port, sequence, "timing", ",\"text\":" + jsonString(text));
    m_ports[port].timing = text;
    changed();
}

void StationOutput::result(int port, int sequence, int status, OutcomeKind kind,
                           const QString& text, qint64 elapsedMs) {
    const QString elapsed = FlashMessages::elapsedText(elapsedMs);
    if (m_mode == Mode::Events) {
        event(port, sequence, "result",
              ",\"status\":" + QByteArray::number(status) + ",\"outcome\":\"" +
                  outcomeName(kind).toLatin1() + "\",\"text\":" + jsonString(text) +
                  ",\"elapsed\":" + jsonString(elapsed));
        return;
    }
    const QString outcome = kind == OutcomeKind::Failed
                                ? QStringLiteral("failed with status %1").arg(status)
                                : outcomeName(kind);
    plainLine(port, QStringLiteral("unit %1 %2, %3: %4")
                        .arg(sequence)
                        .arg(outcome, elapsed, VisibleText::escaped(text)));
}

void StationOutput::unavailable(int port, int sequence, const QString& reason) {
    if (m_mode == Mode::Events) {
        event(port, sequence, "unavailable", ",\"text\":" + jsonString(reason));
        return;
    }
    plainLine(port, QStringLiteral("unavailable: ") + VisibleText::escaped(reason));
}

void StationOutput::available(int port, int sequence) {
    if (m_mode == Mode::Events) {
        event(port, sequence, "available");
        return;
    }
    plainLine(port, QStringLiteral("available again"));
}

void StationOutput::summaryLine(const QString& text) {
    clearLines();
    writeLine(m_mode == Mode::Events ? m_status : m_out, VisibleText::escaped(text).toUtf8());
    drawLines();
}

void StationOutput::notice(const QString& text) {
    clearLines();
    writeLine(m_status, (QStringLiteral("kestrova-flash: ") + VisibleText::escaped(text)).toUtf8());
    drawLines();
}

void StationOutput::finish() {
    m_finished = true;
    m_redraw.stop();
    clearLines();
}

QString StationOutput::statusText(const QString& label, BatchPort::State state, int sequence,
                                  int block, int total, const QString& timing,
                                  const BatchCounts& counts) {
    QString text = label + QStringLiteral("  ") + stateWord(state);
    if (showsUnit(state))
        text += QLatin1Char(' ') + QString::number(sequence);
    if (showsProgress(state) && block >= 0)
        text += QStringLiteral("  ") + CliOutput::barText(block, total, timing);
    text += QStringLiteral("  passed %1  failed %2").arg(counts.passed).arg(counts.failed);
    if (counts.canceled > 0)
        text += QStringLiteral("  canceled %1").arg(counts.canceled);
    return text;
}

QByteArray StationOutput::stamp() const {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
}

void StationOutput::writeLine(FILE* stream, const QByteArray& line) {
    // A reader that went away must not stop the station: every unit still needs its reboot
    // request, so write errors are ignored (SIGPIPE is ignored by the caller).
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void StationOutput::plainLine(int port, const QString& text) {
    clearLines();
    writeLine(m_out, stamp() + ' ' + m_ports[port].label.toUtf8() + ' ' + text.toUtf8());
    drawLines();
}

void StationOutput::event(int port, int sequence, const QByteArray& kind,
                          const QByteArray& fields) {
    clearLines();
    writeLine(m_out, "{\"event\":\"" + kind + "\",\"port\":" + jsonString(m_ports[port].label) +
                         ",\"unit\":" + QByteArray::number(sequence) + fields + '}');
    drawLines();
}

void StationOutput::changed() {
    if (m_linesEnabled && !m_finished && !m_redraw.isActive())
        m_redraw.start();
}

void StationOutput::drawLines() {
    if (!m_linesEnabled || m_finished)
        return;
    qsizetype width = 0;
    for (const PortState& port : std::as_const(m_ports))
        width = std::max(width, port.label.size());
    QByteArray text;
    if (m_linesShown > 0)
        text += "\x1b[" + QByteArray::number(m_linesShown) + "A\r";
    for (const PortState& port : std::as_const(m_ports)) {
        text += statusText(port.label.leftJustified(width), port.state, port.sequence, port.block,
                           port.total, port.timing, port.counts)
                    .toUtf8() +
                "\x1b[K\n";
    }
    std::fwrite(text.constData(), 1, size_t(text.size()), m_status);
    std::fflush(m_status);
    m_linesShown = int(m_ports.size());
}

void StationOutput::clearLines() {
    if (m_linesShown == 0)
        return;
    const QByteArray text = "\x1b[" + QByteArray::number(m_linesShown) + "A\r\x1b[J";
    std::fwrite(text.constData(), 1, size_t(text.size()), m_status);
    std::fflush(m_status);
    m_linesShown = 0;
}
