// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// One of the program's own files (the settings file, the activity log) opened for a change
// that other processes must not interleave with: the open file holds an exclusive lock for as
// long as this object lives, and every writer of that file takes the same lock first.
//
// The lock belongs to the open file, not to its name: when a writer replaces the file (writes
// a new one and renames it over the name), a process that waited on the old file notices on
// waking that the name now means another file and locks that one instead. The system drops
// the lock when the process ends however it ends, so no stale lock ever remains. The lock is
// waited for without a time limit: its holders only read and write the file, they never wait
// for anything else while they hold it.
class LockedFile {
public:
    enum class Missing { Fail, Create };

    // Opens path for reading and writing and locks it. With Missing::Create a file that does
    // not exist is created empty (createdHere() tells); otherwise a missing file fails.
    // isOpen() is false when the file cannot be opened for writing: missing, read-only,
    // a folder, or its folder cannot be reached.
    LockedFile(const QString& path, Missing missing);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why the file could not be opened or locked: the system's error number, 0 when open.
    int error() const { return m_error; }
    int descriptor() const { return m_fd; }
    bool createdHere() const { return m_created; }

    // The whole file as it is now; false when it cannot be read.
    bool readAll(QByteArray& data) const;
    qint64 size() const;

    // Removes the file this object created, when nothing was made of it; the lock goes with it.
    void discardCreated();

    // Takes over the lock of another open file (used once that file has replaced this one).
    void adopt(int otherDescriptor);

private:
    QByteArray m_encodedPath;
    int m_fd = -1;
    int m_error = 0;
    bool m_created = false;
};

namespace SafeFile {

// Writes data into a temporary file beside path (AppPaths::temporaryPathFor), makes it
// durable, gives it the permissions (and, where allowed, the owner) of `like` when `like` is
// an open file, and renames it over path, so that path holds at every instant either the old
// file or the whole new one. False when anything fails; the temporary file is removed then.
// When descriptor is given it receives the new file, open for reading and appending (the
// caller closes it), before the rename: so a lock taken on it holds from the first instant.
bool replace(const QString& path, const QByteArray& data, int like = -1, int* descriptor = nullptr);

// Writes all of data at the end of the open file; a write that fails part way is cut off
// again, so the file keeps its old length. False when it could not be written whole; `error`,
// when given, then receives the system's error number ("No space left on device" is ENOSPC).
bool appendWhole(int descriptor, const QByteArray& data, int* error = nullptr);

} // namespace SafeFile
