// SPDX-License-Identifier: MIT
#include "flashcli/clioutput.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Turns the reports of a run into text as they arrive. In events mode each report becomes one JSON
// line on m_out. In plain mode message texts go to m_out, while the latest block, total and timing
// are kept and drawn as a bar on m_bar. A plain message takes the bar away, writes its line and
// draws the bar again from the kept values, so both streams can share one terminal.
constexpr int BarWidth = 30;

// A JSON string literal for text, quotes included.
QByteArray jsonString(const QString& text) {
    // The text is wrapped in an array for QJsonDocument to escape it, then the two brackets are
    // cut off: ["a"] becomes "a", quotes kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Only text is escaped; event goes in as it is, so it must hold nothing that JSON would need
// escaped.
QByteArray textEvent(const char* event, const QString& text) {
    return QByteArray("{\"event\":\"") + event + "\",\"text\":" + jsonString(text) + '}';
}

} // namespace

CliOutput::CliOutput(Mode mode, bool progressBar, FILE* out, FILE* bar)
    : m_mode(mode)
    , m_barEnabled(progressBar && mode == Mode::Plain)
    , m_out(out)
    , m_bar(bar) {}

CliOutput::~CliOutput() {
    finish();
}

void CliOutput::message(const QString& text) {
    if (m_mode == Mode::Events) {
        writeLine(textEvent("message", text));
        return;
    }
    clearBar();
    writeLine(text.toUtf8());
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
    // With the block at -1 and no timing, barText gives an empty text, so a later message draws no
    // bar.
    m_block = -1;
    m_timing.clear();
}

QString CliOutput::barText(int block, int total, const QString& timing) {
    if (block < 0)
        return timing;
    // The product is taken in 64 bits, and a total of zero or less counts as complete. Block 1 of
    // 3 gives 33 percent, and 33 * 30 / 100 fills 9 of the 30 cells.
    const int percent = total > 0 ? int(qBound(0LL, block * 100LL / total, 100LL)) : 100;
    const int filled = percent * BarWidth / 100;
    QString text = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(BarWidth - filled, QLatin1Char(' ')) + QLatin1Char(']');
    text += QStringLiteral(" %1%").arg(percent, 3);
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
    const QString text = barText(m_block, m_total, m_timing);
    // clearBar leaves m_lastBar as it was, so m_barShown must be checked too; otherwise an
    // unchanged bar would not come back after a message.
    if (text.isEmpty() || (m_barShown && text == m_lastBar))
        return;
    // The carriage return goes back to the start of the line, and the escape sequence erases what
    // a longer earlier bar left behind.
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
