// SPDX-License-Identifier: MIT
#include "flashcli/cliwriter.h"

#include "platform/visibletext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The window-size changes of the process reach the event loop through a pipe: the signal
// handler only writes a byte to it, and a notifier on its other end asks for a redraw.
int resizePipe[2] = {-1, -1};

void onResize(int) {
    const int saved = errno;
    const char byte = 0;
    // A full pipe already holds a redraw request.
    [[maybe_unused]] const ssize_t written = ::write(resizePipe[1], &byte, 1);
    errno = saved;
}

// The notifier that every writer drawing status lines shares. The pipe and the handler are
// made with the first one and kept for the life of the process.
std::shared_ptr<QSocketNotifier> resizeNotifier() {
    static std::weak_ptr<QSocketNotifier> shared;
    if (std::shared_ptr<QSocketNotifier> notifier = shared.lock())
        return notifier;
    if (resizePipe[0] < 0) {
        if (::pipe2(resizePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return nullptr;
        struct sigaction action = {};
        action.sa_handler = onResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, nullptr);
    }
    auto notifier = std::make_shared<QSocketNotifier>(resizePipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char bytes[64];
        while (::read(resizePipe[0], bytes, sizeof bytes) > 0) {
        }
    });
    shared = notifier;
    return notifier;
}

// Whether what `out` writes shows on the terminal that `status` writes to: true unless `out`
// is no terminal or another one. A stream without a descriptor counts as showing there.
bool sameTerminal(FILE* out, FILE* status) {
    const int outFd = ::fileno(out);
    if (outFd < 0)
        return true;
    if (::isatty(outFd) != 1)
        return false;
    struct stat outInfo = {};
    struct stat statusInfo = {};
    const int statusFd = ::fileno(status);
    if (statusFd < 0 || ::fstat(outFd, &outInfo) != 0 || ::fstat(statusFd, &statusInfo) != 0)
        return true;
    return outInfo.st_rdev == statusInfo.st_rdev;
}

} // namespace

JsonEvent::JsonEvent(const char* kind)
    : m_fields(QByteArray("{\"event\":\"") + kind + '"') {}

JsonEvent& JsonEvent::text(const char* name, const QString& value) {
    m_fields += QByteArray(",\"") + name + "\":" + CliWriter::jsonString(value);
    return *this;
}

JsonEvent& JsonEvent::number(const char* name, qint64 value) {
    m_fields += QByteArray(",\"") + name + "\":" + QByteArray::number(value);
    return *this;
}

JsonEvent& JsonEvent::flag(const char* name, bool value) {
    m_fields += QByteArray(",\"") + name + "\":" + (value ? "true" : "false");
    return *this;
}

QByteArray JsonEvent::toJson() const {
    return m_fields + '}';
}

CliWriter::CliWriter(FILE* out, FILE* err)
    : m_out(out)
    , m_err(err) {
    m_redraw.setSingleShot(true);
    QObject::connect(&m_redraw, &QTimer::timeout, [this] { drawStatus(); });
}

CliWriter::~CliWriter() {
    endStatus();
}

qint64 CliWriter::monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QByteArray CliWriter::jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

int CliWriter::terminalColumns(FILE* stream) {
    // A stream without a descriptor (one in memory) has no width to tell.
    const int fd = ::fileno(stream);
    if (fd < 0)
        return 0;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return -1;
    return size.ws_col;
}

QString CliWriter::noticeText(const QString& text) {
    return QStringLiteral("kestrova-flash: ") + VisibleText::escaped(text);
}

void CliWriter::line(const QString& text, Stream stream) {
    writeLine(stream, VisibleText::escaped(text).toUtf8());
}

void CliWriter::notice(const QString& text) {
    writeLine(Stream::Err, noticeText(text).toUtf8());
}

void CliWriter::event(const JsonEvent& event) {
    // Events come with every block. Where they go to a program rather than to the terminal of
    // the status lines, they leave those alone instead of redrawing them each time.
    if (m_status && !m_outOnTerminal) {
        const QByteArray line = event.toJson() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), m_out);
        std::fflush(m_out);
        return;
    }
    writeLine(Stream::Out, event.toJson());
}

void CliWriter::text(const QString& text, Stream stream) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file(stream));
    std::fflush(file(stream));
}

void CliWriter::showStatus(Layout layout, Lines lines, Clock clock, Columns columns) {
    m_status = true;
    m_layout = layout;
    m_lines = std::move(lines);
    m_clock = std::move(clock);
    FILE* err = m_err;
    m_columns = columns ? std::move(columns) : Columns([err] { return terminalColumns(err); });
    m_outOnTerminal = sameTerminal(m_out, m_err);
    if (m_resize)
        return;
    m_resize = resizeNotifier();
    if (m_resize)
        QObject::connect(m_resize.get(), &QSocketNotifier::activated, &m_redraw,
                         [this] { statusChanged(); });
}

void CliWriter::statusChanged() {
    if (!m_status || m_redraw.isActive())
        return;
    const qint64 since = m_clock() - m_lastDrawMs;
    if (!m_drawn || since >= RedrawMs || since < 0)
        drawStatus();
    else
        m_redraw.start(int(RedrawMs - since));
}

void CliWriter::clearStatus() {
    if (m_shownLengths.isEmpty())
        return;
    const int columns = m_columns();
    const QByteArray bytes = m_layout == Layout::OneLine && rowsShown(columns) == 1
                                 ? QByteArray("\r\x1b[K")
                                 : toStatusStart(columns) + "\x1b[J";
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_err);
    std::fflush(m_err);
    m_shownLengths.clear();
}

int CliWriter::rowsShown(int columns) const {
    int rows = 0;
    for (const qsizetype length : m_shownLengths)
        rows += columns > 0 && length > columns ? int((length + columns - 1) / columns) : 1;
    return rows;
}

QByteArray CliWriter::toStatusStart(int columns) const {
    // The cursor is on the last row of the one line, or on the row below the block.
    const int up = rowsShown(columns) - (m_layout == Layout::OneLine ? 1 : 0);
    return (up > 0 ? "\x1b[" + QByteArray::number(up) + 'A' : QByteArray()) + '\r';
}

void CliWriter::endStatus() {
    m_redraw.stop();
    clearStatus();
    m_status = false;
    m_resize.reset();
}

void CliWriter::writeLine(Stream stream, const QByteArray& line) {
    clearStatus();
    FILE* target = file(stream);
    std::fwrite(line.constData(), 1, size_t(line.size()), target);
    std::fputc('\n', target);
    std::fflush(target);
    if (m_status)
        drawStatus();
}

void CliWriter::drawStatus() {
    m_redraw.stop();
    if (!m_status)
        return;
    const int columns = m_columns();
    if (columns < 0 || (columns > 0 && columns <= NarrowestTerminal)) {
        clearStatus();
        return;
    }
    // The last column stays free: a terminal that has written it may wrap at the next
    // character, or take the line clearing for it.
    const int room = columns > 0 ? columns - 1 : 0;
    const QList<StatusLine> lines = m_lines();
    QByteArray shown;
    QList<qsizetype> lengths;
    if (m_layout == Layout::OneLine) {
        const QString text = lines.isEmpty() ? QString() : lines.first().fitted(room);
        if (text.isEmpty())
            return;
        shown = text.toUtf8();
        lengths.append(text.size());
    } else {
        for (const StatusLine& line : lines) {
            const QString text = line.fitted(room);
            shown += text.toUtf8() + "\x1b[K\n";
            lengths.append(text.size());
        }
    }
    m_lastDrawMs = m_clock();
    m_drawn = true;
    if (!m_shownLengths.isEmpty() && shown == m_lastDrawn && rowsShown(columns) == lengths.size())
        return;
    QByteArray bytes;
    if (m_layout == Layout::OneLine) {
        // A line that the terminal has re-wrapped into several rows is cleared to the end.
        const bool wrapped = rowsShown(columns) > 1;
        bytes = (m_shownLengths.isEmpty() ? QByteArray("\r") : toStatusStart(columns)) + shown +
                (wrapped ? "\x1b[J" : "\x1b[K");
    } else {
        bytes = (m_shownLengths.isEmpty() ? QByteArray() : toStatusStart(columns)) + shown;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_err);
    std::fflush(m_err);
    m_shownLengths = lengths;
    m_lastDrawn = shown;
}
