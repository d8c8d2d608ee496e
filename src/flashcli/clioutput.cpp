// SPDX-License-Identifier: MIT
#include "flashcli/clioutput.h"

#include "platform/visibletext.h"

#include <QJsonArray>

#include <QJsonDocument>
#include <ctime>

namespace {

constexpr int BarWidth = 30;

// A JSON string literal for text, quotes included.
QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray textEvent(const char* event, const QString& text) {
    return QByteArray("{\"event\":\"") + event + "\",\"text\":" + jsonString(text) + '}';
}

} // namespace

CliOutput::CliOutput(Mode mode, bool progressBar, FILE* out, FILE* bar, Clock clock)
    : m_mode(mode)
    , m_barEnabled(progressBar && mode == Mode::Plain)
    , m_out(out)
    , m_bar(bar)
    , m_clock(std::move(clock)) {}

qint64 CliOutput::monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

CliOutput::~CliOutput() {
    finish();
}

void CliOutput::message(const QString& text) {
    if (m_mode == Mode::Events) {
        writeLine(textEvent("message", text));
        return;
    }
    clearBar();
    // A message may name a file or a device: nothing in it may break the line or reach the
    // terminal as a control.
    writeLine(VisibleText::escaped(text).toUtf8());
    drawBar();
}

void CliOutput::progress(int block, int total) {
    if (m_mode == Mode::Events) {
        writeLine("{\"event\":\"progress\",\"block\":" + QByteArray::number(block) +
                  ",\"total\":" + QByteArray::number(total) + '}');
        return;
    }
    m_block = block;
    m_total = total;
    if (block == 0)
        m_estimate.reset();
    else if (m_barEnabled)
        m_estimate.progress(block, total, m_clock());
    drawBar();
}

void CliOutput::timing(const QString& text) {
    if (m_mode == Mode::Events) {
        writeLine(textEvent("timing", text));
        return;
    }
    m_timing = text;
    drawBar();
}

void CliOutput::finish() {
    clearBar();
    m_block = -1;
    m_timing.clear();
    m_estimate.reset();
}

QString CliOutput::barText(int block, int total, const QString& timing, const QString& estimate) {
    if (block < 0)
        return timing;
    const int percent = total > 0 ? int(qBound(0LL, block * 100LL / total, 100LL)) : 100;
    const int filled = percent * BarWidth / 100;
    QString text = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(BarWidth - filled, QLatin1Char(' ')) + QLatin1Char(']');
    text += QStringLiteral(" %1%").arg(percent, 3);
    if (!estimate.isEmpty())
        text += QStringLiteral("  ") + estimate;
    if (!timing.isEmpty())
        text += QStringLiteral("  ") + timing;
    return text;
}

void CliOutput::writeLine(const QByteArray& line) {
    // A reader that went away must not stop the run: the unit still needs its reboot
    // request, so write errors are ignored here (SIGPIPE is ignored by the caller).
    std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void CliOutput::drawBar() {
    if (!m_barEnabled)
        return;
    const QString text = barText(m_block, m_total, m_timing, m_estimate.text());
    if (text.isEmpty() || (m_barShown && text == m_lastBar))
        return;
    const QByteArray bytes = "\r" + text.toUtf8() + "\x1b[K";
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_bar);
    std::fflush(m_bar);
    m_barShown = true;
    m_lastBar = text;
}

void CliOutput::clearBar() {
    if (!m_barShown)
        return;
    std::fputs("\r\x1b[K", m_bar);
    std::fflush(m_bar);
    m_barShown = false;
}
