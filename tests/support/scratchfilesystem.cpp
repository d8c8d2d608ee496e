// SPDX-License-Identifier: MIT
#include "support/scratchfilesystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Mounts a small tmpfs on a fresh temporary folder and lets a test fill it, free it again or
// switch it to read-only. The constructor goes through namespace, folder and mount in that order
// and sets m_path only after the last one, so a set m_path is the mark of success that the other
// methods check through isValid(). A step that fails leaves its reason in m_why.
const QString FillerName = QStringLiteral(".filler");

QString systemText(const char* step) {
    return QString::fromLatin1(step) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// Once per process: later mounts go into a namespace of this thread's own, which ends with
// the process and which no other process shares.
bool ownNamespace(QString* why) {
    static int result = -1;
    static QString reason;
    // result stays -1 until the first call and then holds 0 or 1, so a failure is kept too and its
    // reason goes to later callers as well.
    if (result < 0) {
        // A new namespace starts as a copy that may still pass mounts on to its origin; marking
        // everything private from the root down stops that.
        result = ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!result)
            reason = systemText("no mount namespace of its own");
    }
    *why = reason;
    return result;
}

// For 65536 bytes this gives "size=65536,mode=0755".
QString options(qint64 bytes, bool readOnly) {
    Q_UNUSED(readOnly);
    return QStringLiteral("size=%1,mode=0755").arg(bytes);
}

} // namespace

ScratchFileSystem::ScratchFileSystem(qint64 bytes)
    : m_bytes(bytes) {
    if (!ownNamespace(&m_why))
        return;
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/kestrova-disk-XXXXXX";
    // mkdtemp() replaces the six X in the array itself, so folder holds the real name from here
    // on.
    if (!::mkdtemp(folder.data())) {
        m_why = systemText("mkdtemp");
        return;
    }
    m_mountPoint = QFile::decodeName(folder);
    if (::mount("kestrova-test", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                options(bytes, false).toLatin1().constData()) != 0) {
        // Taken before rmdir(), which could change errno.
        m_why = systemText("mount tmpfs");
        ::rmdir(folder.constData());
        return;
    }
    m_path = m_mountPoint;
}

ScratchFileSystem::~ScratchFileSystem() {
    if (!m_path.isEmpty())
        (void)::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    if (!m_mountPoint.isEmpty())
        ::rmdir(QFile::encodeName(m_mountPoint).constData());
}

bool ScratchFileSystem::fill(qint64 leaveFree) {
    if (!isValid())
        return false;
    const int fd = ::open(QFile::encodeName(filePath(FillerName)).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Down to single bytes, so that not even a short line fits any more.
    QByteArray block(4096, 'f');
    qint64 written = 0;
    // With 65536 bytes and leaveFree 4096 the filler stops at 61440; zero or less asks for the
    // whole size.
    const qint64 wanted = leaveFree > 0 ? m_bytes - leaveFree : m_bytes;
    while (written < wanted && !block.isEmpty()) {
        const qint64 size = qMin<qint64>(block.size(), wanted - written);
        const ssize_t n = ::write(fd, block.constData(), size_t(size));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // No room for a piece this large, so half of it is tried: 4096, 2048 and so on down to 1.
        // Halving 1 gives 0, which empties the block and ends the loop.
        block.truncate(block.size() / 2);
    }
    ::close(fd);
    return true;
}

void ScratchFileSystem::release() {
    if (isValid())
        QFile::remove(filePath(FillerName));
}

bool ScratchFileSystem::setReadOnly(bool readOnly) {
    if (!isValid())
        return false;
    // A remount sets the flags anew, so the mount's other restrictions are repeated here, and
    // leaving out MS_RDONLY makes it writable again.
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (readOnly)
        flags |= MS_RDONLY;
    return ::mount("kestrova-test", QFile::encodeName(m_path).constData(), "tmpfs", flags,
                   options(m_bytes, readOnly).toLatin1().constData()) == 0;
}
