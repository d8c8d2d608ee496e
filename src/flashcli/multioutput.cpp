// SPDX-License-Identifier: MIT
#include "flashcli/multioutput.h"

#include "flashcli/clioutput.h"
#include "platform/visibletext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

constexpr int RedrawMs = 100;

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

MultiOutput::MultiOutput(Mode mode, const QStringList& labels, bool progressLines, FILE* out,
                         FILE* bar)
    : m_mode(mode)
    , m_linesEnabled(progressLines && mode == Mode::Plain)
    , m_out(out)
    , m_bar(bar) {
    for (const QString& label : labels)
        m_units.append(UnitState{label, -1, 0, QString(), ProgressEstimate()});
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(RedrawMs);
    QObject::connect(&m_redraw, &QTimer::timeout, [this] { drawLines(); });
}

MultiOutput::~MultiOutput() {
    finish();
}

void MultiOutput::device(int unit, const QString& path) {
    if (m_mode == Mode::Plain && !path.isEmpty())
        message(unit, QStringLiteral("Device ") + path);
}

void MultiOutput::message(int unit, const QString& text) {
    if (m_mode == Mode::Events) {
        event(unit, "message", ",\"text\":" + jsonString(text));
        return;
    }
    clearLines();
    // A message may name a file or a device: nothing in it may break the line or reach the
    // terminal as a control.
    writeLine(m_out,
              (m_units[unit].label + QStringLiteral(": ") + VisibleText::escaped(text)).toUtf8());
    drawLines();
}

void MultiOutput::progress(int unit, int block, int total) {
    if (m_mode == Mode::Events) {
        event(unit, "progress",
              ",\"block\":" + QByteArray::number(block) +
                  ",\"total\":" + QByteArray::number(total));
        return;
    }
    m_units[unit].block = block;
    m_units[unit].total = total;
    if (block == 0)
        m_units[unit].estimate.reset();
    else if (m_linesEnabled)
        m_units[unit].estimate.progress(block, total, CliOutput::monotonicMs());
    changed();
}

void MultiOutput::timing(int unit, const QString& text) {
    if (m_mode == Mode::Events) {
        event(unit, "timing", ",\"text\":" + jsonString(text));
        return;
    }
    m_units[unit].timing = text;
    changed();
}

void MultiOutput::result(int unit, int status, OutcomeKind kind, const QString& text) {
    if (m_mode == Mode::Events)
        event(unit, "result",
              ",\"status\":" + QByteArray::number(status) + ",\"outcome\":\"" +
                  outcomeName(kind).toLatin1() + "\",\"text\":" + jsonString(text));
}

void MultiOutput::summaryLine(const QString& text) {
    clearLines();
    writeLine(m_mode == Mode::Events ? m_bar : m_out, VisibleText::escaped(text).toUtf8());
    drawLines();
}

void MultiOutput::finish() {
    m_finished = true;
    m_redraw.stop();
    clearLines();
}

QString MultiOutput::progressText(const QString& label, int block, int total, const QString& timing,
                                  const QString& estimate) {
    const QString bar = CliOutput::barText(block, total, timing, estimate);
    return bar.isEmpty() ? label : label + QStringLiteral("  ") + bar;
}

void MultiOutput::writeLine(FILE* stream, const QByteArray& line) {
    // A reader that went away must not stop the runs: every unit still needs its reboot
    // request, so write errors are ignored (SIGPIPE is ignored by the caller).
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void MultiOutput::event(int unit, const QByteArray& kind, const QByteArray& fields) {
    writeLine(m_out, "{\"event\":\"" + kind + "\",\"port\":" + jsonString(m_units[unit].label) +
                         fields + '}');
}

void MultiOutput::changed() {
    if (m_linesEnabled && !m_finished && !m_redraw.isActive())
        m_redraw.start();
}

void MultiOutput::drawLines() {
    if (!m_linesEnabled || m_finished)
        return;
    qsizetype width = 0;
    for (const UnitState& unit : m_units)
        width = std::max(width, unit.label.size());
    QByteArray text;
    if (m_linesShown > 0)
        text += "\x1b[" + QByteArray::number(m_linesShown) + "A\r";
    for (const UnitState& unit : m_units) {
        text += progressText(unit.label.leftJustified(width), unit.block, unit.total, unit.timing,
                             unit.estimate.text())
                    .toUtf8() +
                "\x1b[K\n";
    }
    std::fwrite(text.constData(), 1, size_t(text.size()), m_bar);
    std::fflush(m_bar);
    m_linesShown = int(m_units.size());
}

void MultiOutput::clearLines() {
    if (m_linesShown == 0)
        return;
    const QByteArray text = "\x1b[" + QByteArray::number(m_linesShown) + "A\r\x1b[J";
    std::fwrite(text.constData(), 1, size_t(text.size()), m_bar);
    std::fflush(m_bar);
    m_linesShown = 0;
}
