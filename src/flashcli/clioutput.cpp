#include "flashcli/clioutput.h"

#include <QJsonArray>
#include <QJsonDocument>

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

CliOutput::CliOutput(Mode mode, bool progressBar, FILE* out, FILE* bar)
    : mode_(mode)
    , barEnabled_(progressBar && mode == Mode::Plain)
    , out_(out)
    , bar_(bar) {}

CliOutput::~CliOutput() {
    finish();
}

void CliOutput::message(const QString& text) {
    if (mode_ == Mode::Events) {
        writeLine(textEvent("message", text));
        return;
    }
    clearBar();
    writeLine(text.toUtf8());
    drawBar();
}

void CliOutput::progress(int block, int total) {
    if (mode_ == Mode::Events) {
        writeLine("{\"event\":\"progress\",\"block\":" + QByteArray::number(block) +
                  ",\"total\":" + QByteArray::number(total) + '}');
        return;
    }
    block_ = block;
    total_ = total;
    drawBar();
}

void CliOutput::timing(const QString& text) {
    if (mode_ == Mode::Events) {
        writeLine(textEvent("timing", text));
        return;
    }
    timing_ = text;
    drawBar();
}

void CliOutput::finish() {
    clearBar();
    block_ = -1;
    timing_.clear();
}

QString CliOutput::barText(int block, int total, const QString& timing) {
    if (block < 0)
        return timing;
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
    std::fwrite(line.constData(), 1, size_t(line.size()), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void CliOutput::drawBar() {
    if (!barEnabled_)
        return;
    const QString text = barText(block_, total_, timing_);
    if (text.isEmpty() || (barShown_ && text == lastBar_))
        return;
    const QByteArray bytes = "\r" + text.toUtf8() + "\x1b[K";
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), bar_);
    std::fflush(bar_);
    barShown_ = true;
    lastBar_ = text;
}

void CliOutput::clearBar() {
    if (!barShown_)
        return;
    std::fputs("\r\x1b[K", bar_);
    std::fflush(bar_);
    barShown_ = false;
}
