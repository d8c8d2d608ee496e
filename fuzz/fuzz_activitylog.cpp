// SPDX-License-Identifier: MIT
// Feeds arbitrary old logs to the activity log writer, on real files in memory-backed
// storage, and appends one entry. Invariants: the new entry is whole at the end of the log,
// after a separator line when the log held anything, its path line holds no character that a
// viewer or a terminal takes as a line break or a control and reads back as the name it
// stands for; a log over the size limit is archived byte for byte, and the log keeps its tail
// from the first line of its 30th-last entry (all of it when it holds fewer); a log under the
// limit keeps every byte.
//
// Input layout: the first byte's low bit asks for a log over the size limit (the old log is
// then repeated until it is longer); then the old log and the operation file's name,
// separated by a NUL byte.
#include "activitylog/activitylog.h"
#include "fuzzsupport.h"
#include "platform/apppaths.h"
#include "platform/visibletext.h"
#include "settings/settingsstore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QDateTime Now(QDate(2026, 3, 7), QTime(14, 5, 9));
const QByteArray Separator = " \r\n";

QTemporaryDir& folder() {
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                 ? QStringLiteral("/dev/shm/kestrova-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/kestrova-fuzz-XXXXXX"));
    return dir;
}

void prepare() {
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("KESTROVA_HOME", QFile::encodeName(folder().path()));
    ActivityLog::setClock([] { return Now; });
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);
}

// The lines of a log as the trim reads them: split at LF, one CR before it dropped. They are
// views into `text`, which must outlive them: a long log holds many thousands of lines.
QList<QByteArrayView> linesOf(const QByteArray& text) {
    const QByteArrayView all(text);
    QList<QByteArrayView> lines;
    lines.reserve(all.count('\n') + 1);
    qsizetype from = 0;
    while (from < all.size()) {
        qsizetype end = all.indexOf('\n', from);
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        from = end + 1;
    }
    return lines;
}

qsizetype entryStarts(const QList<QByteArrayView>& lines) {
    qsizetype count = 0;
    for (const QByteArrayView line : lines)
        count += line.startsWith('/') ? 1 : 0;
    return count;
}

// The text a visible escape stands for; "<bad>" when `line` holds a backslash that starts no
// escape.
QString unescaped(const QString& line) {
    QString text;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) != QLatin1Char('\\')) {
            text += line.at(i);
            continue;
        }
        const QChar kind = i + 1 < line.size() ? line.at(i + 1) : QChar();
        const int digits = kind == QLatin1Char('x') ? 2 : kind == QLatin1Char('u') ? 4 : 0;
        if (kind == QLatin1Char('\\') || kind == QLatin1Char('t') || kind == QLatin1Char('n') ||
            kind == QLatin1Char('r')) {
            text += kind == QLatin1Char('t')   ? QLatin1Char('\t')
                    : kind == QLatin1Char('n') ? QLatin1Char('\n')
                    : kind == QLatin1Char('r') ? QLatin1Char('\r')
                                               : QLatin1Char('\\');
            ++i;
            continue;
        }
        bool ok = false;
        const uint value = line.mid(i + 2, digits).toUInt(&ok, 16);
        if (digits == 0 || !ok || line.mid(i + 2, digits).size() != digits)
            return QStringLiteral("<bad>");
        // \xHH of 80 and above stands for an undecoded byte.
        text += QChar(char16_t(kind == QLatin1Char('x') && value >= 0x80 ? 0xDC00 + value : value));
        i += 1 + digits;
    }
    return text;
}

QStringList logsInFolder() {
    return QDir(folder().path()).entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden);
}

// The logs the last input left, when it got as far as listing them.
QStringList leftLogs;
bool leftLogsKnown = false;

void removeLogs() {
    const QStringList names = leftLogsKnown ? leftLogs : logsInFolder();
    for (const QString& name : names)
        QFile::remove(folder().path() + QLatin1Char('/') + name);
    leftLogsKnown = false;
}

const QString& logFile() {
    static const QString path = ActivityLog::logPath();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    prepare();
    removeLogs();
    const bool overLimit = data[0] & 1;
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\0');
    QByteArray old = parts.value(0);
    if (overLimit && !old.isEmpty()) {
        const QByteArray unit = old;
        while (old.size() <= ActivityLog::SizeLimit)
            old += unit;
    }
    QString name = QString::fromUtf8(parts.value(1));
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    const QString file = QStringLiteral("/fuzz/") + name;
    if (!putFile(logFile(), old))
        return 0;

    ActivityLogEntry entry;
    entry.displayText = QStringLiteral("Start time: 14:02:00");
    entry.statusText = QStringLiteral("Transmitting error.");
    entry.operationFile = file;
    WriteActivityLog(entry);

    const QByteArray now = fileContents(logFile());
    // The path line: one line, nothing in it a viewer or a terminal acts on, and it reads back
    // as the name (whose line breaks were taken out above).
    const QList<QByteArrayView> nowLines = linesOf(now);
    check(nowLines.size() >= 3);
    const QString pathLine = QString::fromUtf8(nowLines.value(nowLines.size() - 3));
    check(pathLine.startsWith(QLatin1String("/fuzz/")));
    for (const QChar c : pathLine)
        check(!VisibleText::isEscaped(c.unicode()) || c.isSurrogate());
    check(unescaped(pathLine) == file);
    const QByteArray lines = pathLine.toUtf8() + "\r\nFlashed: 03/07/2026 2:05:09 PM\r\n" +
                             "Status: Transmitting error.\r\n";
    const QStringList logs = logsInFolder();
    leftLogs = logs;
    leftLogsKnown = true;
    if (old.size() <= ActivityLog::SizeLimit) {
        check(now == old + (old.isEmpty() ? QByteArray() : Separator) + lines);
        check(logs == QStringList{QStringLiteral("Kestrova.log")});
        return 0;
    }
    // Archived whole, under the log's own date.
    const QString archive =
        ActivityLog::archivePath(QFileInfo(logFile()).lastModified().date(), false);
    check(logs.size() == 2 && fileContents(archive) == old);
    // The new entry whole at the end, after a separator.
    check(now.endsWith(lines));
    QByteArray kept = now.left(now.size() - lines.size());
    if (!kept.isEmpty()) {
        check(kept.endsWith(Separator));
        kept.chop(Separator.size());
    }
    // The kept part: the old log's last lines, from an entry's first line on.
    const QList<QByteArrayView> oldLines = linesOf(old);
    const QList<QByteArrayView> keptLines = linesOf(kept);
    check(kept.isEmpty() || kept.endsWith("\r\n"));
    check(keptLines == oldLines.mid(oldLines.size() - keptLines.size()));
    const qsizetype total = entryStarts(oldLines);
    check(entryStarts(keptLines) == qMin<qsizetype>(total, ActivityLog::KeptEntries));
    if (total >= ActivityLog::KeptEntries)
        check(keptLines.value(0).startsWith('/'));
    else
        check(keptLines.size() == oldLines.size());
    return 0;
}
