// SPDX-License-Identifier: MIT
#include "activitylog/activitylog.h"

#include "platform/apppaths.h"
#include "platform/lockedfile.h"
#include "platform/visibletext.h"
#include "settings/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");
const QByteArray Separator = QByteArrayLiteral(" \r\n");

ActivityLog::Clock& installedClock() {
    static ActivityLog::Clock clock;
    return clock;
}

ActivityLog::TrimStepHook trimStepHook = nullptr;

void reached(ActivityLog::TrimStep step) {
    if (trimStepHook)
        trimStepHook(step);
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString inProgramFolder(const QString& name) {
    return QDir(AppPaths::programFolder()).filePath(name);
}

// Every line of an entry may carry outside text (a path, an engine text naming one, what the
// image file holds). A line break inside it (a file name may hold one) becomes a blank, as the
// log has always stored it; every other character that a viewer or a terminal would take as a
// line break or a control becomes a visible escape. Either way no field can start a line of
// its own that the trim or a reader would take for part of another entry.
QString oneLine(const QString& text) {
    return VisibleText::escaped(text, VisibleText::LineBreaks::Blank);
}

void addLine(QByteArray& text, const QString& line) {
    text += oneLine(line).toUtf8();
    text += LineEnd;
}

QString absolutePath(const QString& path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QFileInfo(path).absoluteFilePath();
}

bool successful(const ActivityLogEntry& entry) {
    return entry.statusText.contains(QLatin1String("successfully"));
}

void addFileInformation(QByteArray& text, const ActivityLogEntry& entry, const QString& path) {
    addLine(text, QStringLiteral("File Information: "));
    addLine(text, QStringLiteral("Checksum: ") + entry.checksum);
    addLine(text, QStringLiteral("Version: ") + entry.version);
    addLine(text, QStringLiteral("Date Stamp: ") + entry.dateStamp);
    addLine(text, QStringLiteral("Language: ") + entry.language);
    const qint64 kilobytes = QFileInfo(path).size() / 1024;
    addLine(text,
            QStringLiteral("Size: ") + ActivityLog::groupedSize(kilobytes) + QStringLiteral("KB"));
    if (entry.verifying)
        addLine(text, QStringLiteral("Verification: ") + entry.verifyResult);
}

QByteArray operationLines(const ActivityLogEntry& entry, bool fullEntry) {
    QByteArray text;
    const QString path = absolutePath(entry.operationFile);
    addLine(text, path);
    const QString verb = entry.operationMode == ActivityLogEntry::UploadMode
                             ? QStringLiteral("Uploaded: ")
                             : QStringLiteral("Flashed: ");
    addLine(text, verb + ActivityLog::stamp(ActivityLog::now()));
    const bool success = successful(entry);
    if (success)
        addLine(text, entry.timingText);
    addLine(text, QStringLiteral("Status: ") + entry.statusText);
    if (!entry.lineLost.isEmpty()) {
        // Never the first line of an entry, whatever it begins with.
        const bool slash = entry.lineLost.startsWith(QLatin1Char('/'));
        addLine(text, slash ? QLatin1Char(' ') + entry.lineLost : entry.lineLost);
    }
    if (!entry.port.isEmpty())
        addLine(text, QStringLiteral("Port: ") + entry.port);
    if (fullEntry && success)
        addFileInformation(text, entry, path);
    return text;
}

QByteArray baudRateLines(bool is57600Selected) {
    QByteArray text;
    addLine(text, QStringLiteral("Baud rate changed:"));
    addLine(text, QStringLiteral("Date: ") + ActivityLog::stamp(ActivityLog::now()));
    addLine(text, is57600Selected ? QStringLiteral("Changed: 115200bps to 57600bps.")
                                  : QStringLiteral("Changed: 57600bps to 115200bps."));
    return text;
}

// The lines of the last KeptEntries entries, each ended by CR LF: everything from the first
// line of the KeptEntries-th last entry on, or every line when there are fewer entries.
// The lines are looked at in place: a log over the size limit may hold many thousands.
QByteArray lastEntries(const QByteArray& whole) {
    // The lines as split at LF; an LF at the very end ends the last line.
    const QByteArrayView text(whole);
    QList<QByteArrayView> lines;
    lines.reserve(text.count('\n') + 1);
    for (qsizetype from = 0;;) {
        const qsizetype end = text.indexOf('\n', from);
        if (end < 0) {
            if (from < text.size() || text.isEmpty())
                lines.append(text.sliced(from));
            break;
        }
        lines.append(text.sliced(from, end - from));
        from = end + 1;
    }
    // From the first line of the KeptEntries-th last entry on, or from the first line.
    qsizetype first = 0;
    qsizetype seen = 0;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (ActivityLog::startsEntry(lines.at(i)) && ++seen == ActivityLog::KeptEntries) {
            first = i;
            break;
        }
    }
    QByteArray kept;
    kept.reserve(text.size() + lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i) {
        QByteArrayView line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        kept.append(line).append(LineEnd);
    }
    return kept;
}

// Writes the kept part into the scratch file, with the log's permissions, durably, and locked
// from the start: once it is renamed over the log, a process that waited for the old log
// finds the new one taken until this write is done. The open scratch file, or -1.
int writeScratch(const QByteArray& text, int log) {
    const QByteArray path = encoded(ActivityLog::scratchPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat old {};
    bool written = ::fstat(log, &old) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0 &&
                   ::flock(fd, LOCK_EX) == 0 && SafeFile::appendWhole(fd, text) && ::fsync(fd) == 0;
    if (!written) {
        ::close(fd);
        ::unlink(path.constData());
        return -1;
    }
    return fd;
}

bool isSameFile(int fd, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(encoded(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Gives the whole log a second name, its archive name: the date name, or the "_hhmm" name when
// the date name is taken. A hard link is whole at once; where the file system has none, a
// copy is written under a temporary name and renamed into place. The log itself stays as it
// is. Returns the archive's path, empty when no archive was made.
QString archiveLog(int log) {
    const QDate modified = QFileInfo(ActivityLog::logPath()).lastModified().date();
    const QString byDate = ActivityLog::archivePath(modified, false);
    // A trim stopped after this step left the archive as a second name of the same log.
    if (isSameFile(log, byDate))
        return byDate;
    const QString byTime = ActivityLog::archivePath(modified, true);
    for (const QString& archive : {byDate, byTime}) {
        if (::link(encoded(ActivityLog::logPath()).constData(), encoded(archive).constData()) == 0)
            return archive;
        if (errno == EEXIST)
            continue;
        if (QFileInfo::exists(archive))
            continue;
        // No hard links here: a copy, renamed into place whole.
        if (QFile::copy(ActivityLog::logPath(), archive))
            return archive;
        return QString();
    }
    return QString();
}

// Replaces the locked log by its last KeptEntries entries, after archiving it whole. At every
// instant "Kestrova.log" exists and is whole: first the kept part is written to the scratch
// file, then the log gets its archive name as a second name, then the scratch file is renamed
// over the log. On success `log` holds the new log, locked.
bool trimLocked(LockedFile& log) {
    QByteArray whole;
    if (!log.readAll(whole))
        return false;
    const int scratch = writeScratch(lastEntries(whole), log.descriptor());
    if (scratch < 0)
        return false;
    reached(ActivityLog::TrimStep::ScratchWritten);
    const QString archive = archiveLog(log.descriptor());
    if (archive.isEmpty()) {
        ::close(scratch);
        QFile::remove(ActivityLog::scratchPath());
        return false;
    }
    reached(ActivityLog::TrimStep::Archived);
    if (::rename(encoded(ActivityLog::scratchPath()).constData(),
                 encoded(ActivityLog::logPath()).constData()) != 0) {
        // The log stays as it was, so its second name goes again.
        ::close(scratch);
        QFile::remove(ActivityLog::scratchPath());
        ::unlink(encoded(archive).constData());
        return false;
    }
    log.adopt(scratch);
    reached(ActivityLog::TrimStep::Replaced);
    return true;
}

ActivityLogWrite failedWrite(int error) {
    return {ActivityLogWrite::Result::Failed, qt_error_string(error)};
}

// Appends `lines` to the log, after a separator line when the log is not empty, in one
// write, holding the log's lock; with `trimming`, a log over the size limit is trimmed first
// under the same lock. A write that fails part way is cut off again, so no half entry stays
// behind; a log this call created stays only when the entry is in it.
ActivityLogWrite appendToLog(const QByteArray& lines, LockedFile::Missing missing, bool trimming) {
    LockedFile log(ActivityLog::logPath(), missing);
    if (!log.isOpen()) {
        if (missing == LockedFile::Missing::Fail && log.error() == ENOENT)
            return {}; // nothing to add the note to
        return failedWrite(log.error());
    }
    if (trimming && log.size() > ActivityLog::SizeLimit)
        trimLocked(log);
    const QByteArray text = log.size() > 0 ? Separator + lines : lines;
    int error = 0;
    if (!SafeFile::appendWhole(log.descriptor(), text, &error)) {
        log.discardCreated();
        return failedWrite(error);
    }
    return {ActivityLogWrite::Result::Written, QString()};
}

} // namespace

namespace ActivityLog {

QString logPath() {
    return inProgramFolder(QLatin1String(FileName));
}

QString scratchPath() {
    return inProgramFolder(QLatin1String(ScratchFileName));
}

QString archivePath(const QDate& modified, bool alternative) {
    QString name = QStringLiteral("Kestrova") + modified.toString(QStringLiteral("yyyyMMdd"));
    if (alternative)
        name += QLatin1Char('_') + now().time().toString(QStringLiteral("HHmm"));
    return inProgramFolder(name + QStringLiteral(".log"));
}

bool logExists() {
    return QFileInfo(logPath()).isFile();
}

QDateTime now() {
    const Clock& clock = installedClock();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setClock(Clock clock) {
    installedClock() = std::move(clock);
}

QString stamp(const QDateTime& time) {
    return QLocale(QLocale::English).toString(time, QStringLiteral("MM/dd/yyyy h:mm:ss AP"));
}

QString groupedSize(qint64 value) {
    QString digits = QString::number(value);
    const bool negative = digits.startsWith(QLatin1Char('-'));
    if (negative)
        digits.remove(0, 1);
    digits = digits.rightJustified(2, QLatin1Char('0'));
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

bool startsEntry(QByteArrayView line) {
    return line.startsWith('/');
}

bool trim() {
    LockedFile log(logPath(), LockedFile::Missing::Fail);
    return log.isOpen() && trimLocked(log);
}

void setTrimStepHook(TrimStepHook hook) {
    trimStepHook = hook;
}

} // namespace ActivityLog

QString ActivityLogWrite::notWrittenText() const {
    if (!failed())
        return QString();
    return QStringLiteral("Activity log not written: ") + reason + QLatin1Char('.');
}

ActivityLogWrite WriteActivityLog(const ActivityLogEntry& entry) {
    if (!entry.displayText.contains(QLatin1String("Start time:")))
        return {};
    const QString option = ReadIni(Settings::OptionsSection, Settings::LogOptionKey);
    if (option.isEmpty() || option == QLatin1String(Settings::LogDisable))
        return {};
    return appendToLog(operationLines(entry, option == QLatin1String(Settings::LogAll)),
                       LockedFile::Missing::Create, true);
}

ActivityLogWrite LogBaudRateChange(bool baudRateChanged, bool is57600Selected) {
    if (!baudRateChanged || !ActivityLog::logExists())
        return {};
    return appendToLog(baudRateLines(is57600Selected), LockedFile::Missing::Fail, false);
}
