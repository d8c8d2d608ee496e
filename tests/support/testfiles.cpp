// SPDX-License-Identifier: MIT
#include "support/testfiles.h"

#include "platform/apppaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

// Reads and writes whole files for tests, splits the activity log into entries and limits file
// sizes. The settings file and TestFolder files go through writeFile(), and logEntries() reads
// through readFileOrEmpty(), so a missing log gives no entries. FileSizeLimit changes state of the
// whole process until its destructor runs.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : MissingFile;
}

QByteArray readFileOrEmpty(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool writeSettingsFile(const QByteArray& text) {
    return writeFile(AppPaths::iniFilePath(), text);
}

QByteArray crlfLines(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

QString TestFolder::write(const QString& name, const QByteArray& bytes) const {
    const QString path = filePath(name);
    return writeFile(path, bytes) ? path : QString();
}

FileSizeLimit::FileSizeLimit(qint64 bytes) {
    // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the process.
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    haveOld = ::getrlimit(RLIMIT_FSIZE, &old) == 0;
    if (!haveOld)
        return;
    rlimit limited = old;
    // Only the soft limit changes; with the hard limit untouched, an ordinary user can raise it
    // back.
    limited.rlim_cur = rlim_t(bytes);
    active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

// The limit is lifted before the handler returns, so the limit is not in force with the old
// handling in between.
FileSizeLimit::~FileSizeLimit() {
    if (haveOld)
        ::setrlimit(RLIMIT_FSIZE, &old);
    if (oldHandler != SIG_ERR)
        std::signal(SIGXFSZ, oldHandler);
}

QList<QStringList> logEntries(const QString& path) {
    QList<QStringList> entries;
    const QStringList lines =
        QString::fromUtf8(readFileOrEmpty(path)).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        // A line starting with "/" opens a new entry; lines before the first such line belong to
        // none and are dropped.
        if (line.startsWith(QLatin1Char('/')))
            entries.append(QStringList{});
        if (!entries.isEmpty() && !line.isEmpty() && line != QLatin1String(" "))
            entries.last().append(line);
    }
    return entries;
}

QString logField(const QStringList& entry, const QString& key) {
    for (const QString& line : entry) {
        // The first match wins. For key "Size" the line "Size: 12" gives "12", the 2 skipping the
        // colon and the space.
        if (line.startsWith(key + QStringLiteral(": ")))
            return line.mid(key.size() + 2);
    }
    return QString();
}
