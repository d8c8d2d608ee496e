// SPDX-License-Identifier: MIT
#include "engine/uploadfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Infix = QStringLiteral(".kestrova-");
const QString Suffix = QStringLiteral(".part");
const QString Placeholder = QStringLiteral("XXXXXX");
constexpr int NameMax = 255; // bytes in one file name on the usual file systems

QString systemText(int number) {
    return qt_error_string(number);
}

// The name part of the template: the target's name, shortened where the whole name would
// be longer than a file system takes.
QString templateName(const QString& targetName) {
    const int fixedBytes =
        int(QFile::encodeName(QLatin1Char('.') + Infix + Placeholder + Suffix).size());
    QString name = targetName;
    while (!name.isEmpty() && QFile::encodeName(name).size() + fixedBytes > NameMax)
        name.chop(1);
    return QLatin1Char('.') + name + Infix + Placeholder + Suffix;
}

// The permission bits a file created now with the usual 0666 gets.
mode_t newFileMode() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(0666 & ~mask);
        }
    }
    // Without /proc the mask can only be read by setting it; it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The target's permission bits, or those of a new file when there is no target.
mode_t modeFor(const QString& target) {
    struct stat info {};
    if (::stat(QFile::encodeName(target).constData(), &info) == 0)
        return info.st_mode & 07777;
    return newFileMode();
}

} // namespace

UploadFile::UploadFile() = default;

UploadFile::~UploadFile() {
    discard();
}

bool UploadFile::open(const QString& target, QString* reason) {
    discard();
    const QFileInfo info(target);
    if (info.fileName().isEmpty()) {
        // A path that ends in a folder separator names no file.
        if (reason)
            *reason = systemText(info.exists() ? EISDIR : ENOENT);
        return false;
    }
    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + QLatin1Char('/') +
                                                 templateName(info.fileName()));
    if (!file->open()) {
        if (reason)
            *reason = file->errorString();
        return false;
    }
    file_ = std::move(file);
    target_ = target;
    written_ = 0;
    writeError_.clear();
    return true;
}

bool UploadFile::isOpen() const {
    return file_ && file_->isOpen();
}

bool UploadFile::write(const QByteArray& bytes) {
    if (!isOpen())
        return false;
    // Straight to the descriptor rather than through the file's buffer, whose later flush
    // would lose the reason: a disk that fills up fails the write that finds it full, and
    // errorText() tells the file system's reason ("No space left on device").
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(file_->handle(), data, size_t(left));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            writeError_ = systemText(count < 0 ? errno : EIO);
            return false;
        }
        data += count;
        left -= count;
        written_ += count;
    }
    return true;
}

QString UploadFile::errorText() const {
    if (!writeError_.isEmpty())
        return writeError_;
    return file_ ? file_->errorString() : QString();
}

qint64 UploadFile::size() const {
    return isOpen() ? written_ : 0;
}

bool UploadFile::commit(QString* reason) {
    QString failure;
    if (!isOpen()) {
        failure = QStringLiteral("no file is open");
    } else if (!file_->flush()) {
        failure = file_->errorString();
    } else if (::fchmod(file_->handle(), modeFor(target_)) != 0 || ::fsync(file_->handle()) != 0) {
        failure = systemText(errno);
    } else {
        // An unnamed file gets its name here, for the rename.
        const QString temporary = file_->fileName();
        if (temporary.isEmpty() || temporary.endsWith(Infix + Placeholder + Suffix) ||
            !QFileInfo::exists(temporary)) {
            failure = QStringLiteral("the temporary file cannot be named");
        } else if (std::rename(QFile::encodeName(temporary).constData(),
                               QFile::encodeName(target_).constData()) != 0) {
            failure = systemText(errno);
        } else {
            file_->setAutoRemove(false);
            file_->close();
            file_.reset();
            target_.clear();
            return true;
        }
    }
    if (reason)
        *reason = failure;
    discard();
    return false;
}

void UploadFile::discard() {
    // The temporary file removes itself (an unnamed one simply goes when it is closed).
    file_.reset();
    target_.clear();
    written_ = 0;
    writeError_.clear();
}

QString UploadFile::temporaryNamePattern() {
    return QStringLiteral(".*") + Infix + QStringLiteral("??????") + Suffix;
}

bool UploadFile::isTemporaryName(const QString& fileName) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..*\\.kestrova-[A-Za-z0-9]{6}\\.part$"));
    return pattern.match(fileName).hasMatch();
}
