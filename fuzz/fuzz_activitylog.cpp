// SPDX-License-Identifier: MIT
// Feeds arbitrary old logs to the activity log writer, on real files in memory-backed
// storage, and appends one entry. Invariants: the new entry is whole at the end of the log,
// after a separator line when the log held anything; a log over the size limit is archived
// byte for byte, and the log keeps its tail from the first line of its 30th-last entry (all
// of it when it holds fewer); a log under the limit keeps every byte.
//
// Input layout: the first byte's low bit asks for a log over the size limit (the old log is
// then repeated until it is longer); then the old log and the operation file's name,
// separated by a NUL byte.
#include "activitylog/activitylog.h"
#include "fuzzsupport.h"
#include "platform/apppaths.h"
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

// The lines of a log as the trim reads them: split at LF, one CR before it dropped.
QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (text.endsWith('\n') || text.isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

qsizetype entryStarts(const QList<QByteArray>& lines) {
    qsizetype count = 0;
    for (const QByteArray& line : lines)
        count += line.startsWith('/') ? 1 : 0;
    return count;
}

void removeLogs() {
    const QDir dir(folder().path());
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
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
    if (!putFile(ActivityLog::logPath(), old))
        return 0;

    ActivityLogEntry entry;
    entry.displayText = QStringLiteral("Start time: 14:02:00");
    entry.statusText = QStringLiteral("Transmitting error.");
    entry.operationFile = file;
    WriteActivityLog(entry);

    const QByteArray lines = file.toUtf8() + "\r\nFlashed: 03/07/2026 2:05:09 PM\r\n" +
                             "Status: Transmitting error.\r\n";
    const QByteArray now = fileContents(ActivityLog::logPath());
    const QStringList logs =
        QDir(folder().path()).entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden);
    if (old.size() <= ActivityLog::SizeLimit) {
        check(now == old + (old.isEmpty() ? QByteArray() : Separator) + lines);
        check(logs == QStringList{QStringLiteral("Kestrova.log")});
        return 0;
    }
    // Archived whole, under the log's own date.
    const QString archive =
        ActivityLog::archivePath(QFileInfo(ActivityLog::logPath()).lastModified().date(), false);
    check(logs.size() == 2 && fileContents(archive) == old);
    // The new entry whole at the end, after a separator.
    check(now.endsWith(lines));
    QByteArray kept = now.left(now.size() - lines.size());
    if (!kept.isEmpty()) {
        check(kept.endsWith(Separator));
        kept.chop(Separator.size());
    }
    // The kept part: the old log's last lines, from an entry's first line on.
    const QList<QByteArray> oldLines = linesOf(old);
    const QList<QByteArray> keptLines = linesOf(kept);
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
