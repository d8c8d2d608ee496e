// SPDX-License-Identifier: MIT
#include "platform/lockedfile.h"

#include "platform/apppaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ties an exclusive lock to an open descriptor and then checks that the name still leads to that
// same file, comparing device and inode numbers, because a rename may have put another file there
// during the wait. LockedFile repeats open, lock and check until they agree, and then reads and
// measures through the descriptor it keeps. SafeFile::replace() fills a temporary file and renames
// it over the path. On request it locks the new file first and hands out its descriptor, which
// adopt() can take over.
bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A signal can interrupt the wait before the lock is granted, so EINTR alone is retried.
bool lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC; // nothing taken and no reason given: the room is gone
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// A rename changes the folder, so the folder is synced too. Failure is ignored because the new
// file already has the name.
void syncFolderOf(const QString& path) {
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

} // namespace

LockedFile::LockedFile(const QString& path, Missing missing)
    : m_encodedPath(QFile::encodeName(path)) {
    // A writer that replaced the file while this one waited leaves this one holding a file
    // that no longer has the name: then the file now under the name is opened and locked.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool fresh = false;
        int opened = ::open(m_encodedPath.constData(), O_RDWR | O_CLOEXEC);
        if (opened < 0 && errno == ENOENT && missing == Missing::Create) {
            opened = ::open(m_encodedPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            fresh = opened >= 0;
            if (opened < 0 && errno == EEXIST)
                continue;
        }
        if (opened < 0) {
            m_error = errno;
            return;
        }
        if (!lockExclusive(opened)) {
            m_error = errno;
            ::close(opened);
            return;
        }
        if (sameFile(opened, m_encodedPath)) {
            m_fd = opened;
            m_created = fresh;
            return;
        }
        ::close(opened);
    }
    m_error = EAGAIN; // the name kept meaning another file
}

LockedFile::~LockedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LockedFile::readAll(QByteArray& data) const {
    data.clear();
    if (m_fd < 0)
        return false;
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread() leaves the descriptor's own offset untouched, so each call reads from the start.
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        data.append(buffer, qsizetype(got));
        at += got;
    }
}

qint64 LockedFile::size() const {
    struct stat info {};
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : -1;
}

void LockedFile::discardCreated() {
    if (m_fd < 0 || !m_created)
        return;
    // The file is unlinked before the close, while the lock is still held, and only if it is empty
    // and still has the name.
    if (size() == 0 && sameFile(m_fd, m_encodedPath))
        ::unlink(m_encodedPath.constData());
    ::close(m_fd);
    m_fd = -1;
    m_created = false;
}

void LockedFile::adopt(int otherDescriptor) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = otherDescriptor;
    // An adopted file does not count as created here, so discardCreated() leaves it alone.
    m_created = false;
}

namespace SafeFile {

bool replace(const QString& path, const QByteArray& data, int like, int* descriptor) {
    const QString temporary = AppPaths::temporaryPathFor(path);
    const QByteArray encoded = QFile::encodeName(temporary);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    struct stat old {};
    if (like >= 0 && ::fstat(like, &old) == 0) {
        if (::geteuid() == 0)
            (void)::fchown(fd, old.st_uid, old.st_gid);
        // The mode passed to open() is reduced by the umask, so the old permissions are set
        // explicitly, after fchown(), which can clear set-id bits.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    ok = ok && writeAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    if (ok && descriptor)
        ok = ::flock(fd, LOCK_EX) == 0 && ::lseek(fd, 0, SEEK_END) >= 0;
    ok = ok && ::rename(encoded.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(encoded.constData());
        ::close(fd);
        return false;
    }
    syncFolderOf(path);
    if (descriptor)
        *descriptor = fd;
    else
        ::close(fd);
    return true;
}

bool appendWhole(int descriptor, const QByteArray& data, int* error) {
    struct stat before {};
    if (::fstat(descriptor, &before) != 0 || ::lseek(descriptor, 0, SEEK_END) < 0) {
        if (error)
            *error = errno;
        return false;
    }
    if (writeAll(descriptor, data.constData(), data.size()))
        return true;
    const int failure = errno;
    (void)::ftruncate(descriptor, before.st_size);
    if (error)
        *error = failure;
    return false;
}

} // namespace SafeFile
