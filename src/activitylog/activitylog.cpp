#include "activitylog/activitylog.h"

#include "platform/apppaths.h"
#include "settings/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

const QByteArray LineEnd = QByteArrayLiteral("\r\n");
const QByteArray Separator = QByteArrayLiteral(" \r\n");

ActivityLog::Clock& installedClock() {
    static ActivityLog::Clock clock;
    return clock;
}

QString inProgramFolder(const QString& name) {
    return QDir(AppPaths::programFolder()).filePath(name);
}

// A field of the entry on one line: a line break inside it (a file name may hold one) would
// start a new line that the trim might take for the start of an entry.
QString oneLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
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
    const QString verb =
        entry.operationMode == 1 ? QStringLiteral("Uploaded: ") : QStringLiteral("Flashed: ");
    addLine(text, verb + ActivityLog::stamp(ActivityLog::now()));
    const bool success = successful(entry);
    if (success)
        addLine(text, entry.timingText);
    addLine(text, QStringLiteral("Status: ") + entry.statusText);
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

// Appends `lines` to the log, after a separator line when the log is not empty, in one
// write. A write that fails part way is cut off again, so no half entry stays behind.
void appendToLog(const QByteArray& lines) {
    QFile log(ActivityLog::logPath());
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const qint64 oldSize = log.size();
    const QByteArray text = oldSize > 0 ? Separator + lines : lines;
    if (log.write(text) != text.size())
        log.resize(oldSize);
    log.close();
}

QByteArray withoutLineEnd(QByteArray line) {
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The lines of the last KeptEntries entries, each ended by CR LF: everything from the first
// line of the KeptEntries-th last entry on, or every line when there are fewer entries.
QByteArray lastEntries(const QByteArray& whole) {
    QList<QByteArray> lines = whole.split('\n');
    if (whole.endsWith('\n'))
        lines.removeLast();
    qsizetype total = 0;
    for (const QByteArray& line : lines)
        total += ActivityLog::startsEntry(line) ? 1 : 0;
    QByteArray kept;
    qsizetype seen = 0;
    for (const QByteArray& line : lines) {
        seen += ActivityLog::startsEntry(line) ? 1 : 0;
        if (total - seen < ActivityLog::KeptEntries)
            kept += withoutLineEnd(line) + LineEnd;
    }
    return kept;
}

bool readLog(QByteArray& whole) {
    QFile log(ActivityLog::logPath());
    if (!log.open(QIODevice::ReadOnly))
        return false;
    whole = log.readAll();
    return log.error() == QFileDevice::NoError;
}

bool writeScratch(const QByteArray& text) {
    QFile scratch(ActivityLog::scratchPath());
    bool written = scratch.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   scratch.write(text) == text.size() && scratch.flush();
    scratch.close();
    written = written && scratch.error() == QFileDevice::NoError;
    if (!written)
        QFile::remove(ActivityLog::scratchPath());
    return written;
}

// Moves the log to its archive name: the date name, or the "_hhmm" name when the date name
// is taken. Returns the archive's path, empty when the log stayed where it was.
QString archiveLog() {
    const QString log = ActivityLog::logPath();
    const QDate modified = QFileInfo(log).lastModified().date();
    const QString byDate = ActivityLog::archivePath(modified, false);
    if (QFile::rename(log, byDate))
        return byDate;
    if (!QFileInfo::exists(byDate))
        return QString();
    const QString byTime = ActivityLog::archivePath(modified, true);
    return QFile::rename(log, byTime) ? byTime : QString();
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

bool startsEntry(const QByteArray& line) {
    return line.startsWith('/');
}

bool trim() {
    QByteArray whole;
    if (!readLog(whole) || !writeScratch(lastEntries(whole)))
        return false;
    const QString archive = archiveLog();
    if (archive.isEmpty()) {
        QFile::remove(scratchPath());
        return false;
    }
    if (!QFile::rename(scratchPath(), logPath())) {
        // Put the whole old log back rather than leave the program without one.
        QFile::rename(archive, logPath());
        QFile::remove(scratchPath());
        return false;
    }
    return true;
}

} // namespace ActivityLog

void WriteActivityLog(const ActivityLogEntry& entry) {
    if (!entry.displayText.contains(QLatin1String("Start time:")))
        return;
    const QString option = ReadIni(Settings::OptionsSection, Settings::LogOptionKey);
    if (option.isEmpty() || option == QLatin1String(Settings::LogDisable))
        return;
    if (ActivityLog::logExists() &&
        QFileInfo(ActivityLog::logPath()).size() > ActivityLog::SizeLimit)
        ActivityLog::trim();
    appendToLog(operationLines(entry, option == QLatin1String(Settings::LogAll)));
}

void LogBaudRateChange(bool baudRateChanged, bool is57600Selected) {
    if (!baudRateChanged || !ActivityLog::logExists())
        return;
    appendToLog(baudRateLines(is57600Selected));
}
