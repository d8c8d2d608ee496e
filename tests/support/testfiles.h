// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

// Whole files as tests write and read them: fixtures, the settings file, written results.

// What readFile() returns for a file that cannot be read, so that a missing file never passes
// for an empty one.
inline const QByteArray MissingFile = QByteArrayLiteral("<missing>");

// The bytes of `path`, or MissingFile when it cannot be read.
QByteArray readFile(const QString& path);
// The bytes of `path`, empty when it cannot be read: for checks where no file and an empty one
// mean the same.
QByteArray readFileOrEmpty(const QString& path);

// Replaces the whole of `path` by `bytes`, making its folder first when it is missing; false
// when anything of that fails.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes);

// Every name in `folder`, sorted, hidden ones included: to see what a run left behind.
QStringList folderEntries(const QString& folder);

// Replaces the whole settings file of the program under test (AppPaths::iniFilePath()).
[[nodiscard]] bool writeSettingsFile(const QByteArray& text);

// The entries of the activity log at `path`, each as its lines without line ends (an entry
// starts at its path line; blank lines are left out).
QList<QStringList> logEntries(const QString& path);
// The value after "Key: " in a log entry; empty when the entry has no such line.
QString logField(const QStringList& entry, const QString& key);

// The lines as the program's text files hold them: each one ended by CR LF.
QByteArray crlfLines(const QStringList& lines);

// A temporary folder for a test's files, removed with everything in it when it goes.
class TestFolder : public QTemporaryDir {
public:
    // Writes `bytes` as the whole file `name` in the folder: its path, or an empty string
    // when it could not be written.
    QString write(const QString& name, const QByteArray& bytes) const;
};

// Limits the size of files this process may write, as a nearly full disk would: a write past
// the limit then fails part way with EFBIG instead of ending the process. The old limit and
// signal handling come back when it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active = false; // false when the limit could not be set

private:
    rlimit old{};
    bool haveOld = false;
    void (*oldHandler)(int) = nullptr;
};
