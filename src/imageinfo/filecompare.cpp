#include "imageinfo/filecompare.h"

#include "imageinfo/signature.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 SkippedStart = 0xFF00;
constexpr qint64 SecondRangeStart = 0x10000;
constexpr qint64 TailLength = 0x10000;

// Counts differing bytes at positions first..last (inclusive; empty when last < first).
// Positions past the end of the buffers count as differences.
qint64 countRange(const QByteArray& a, const QByteArray& b, qint64 first, qint64 last) {
    if (last < first)
        return 0;
    const qint64 length = a.size();
    const qint64 inside = std::min(last, length - 1);
    qint64 count = 0;
    const char* pa = a.constData();
    const char* pb = b.constData();
    for (qint64 i = first; i <= inside; ++i)
        count += pa[i] != pb[i] ? 1 : 0;
    if (last >= length)
        count += last - std::max(first, length) + 1;
    return count;
}

qint64 countDifferences(const QByteArray& first, const QByteArray& second) {
    const QString signature = SignatureText(first);
    const qint64 length = first.size();
    if (!signature.contains(QLatin1String("BC0DE1")))
        return countRange(first, second, 0, length - 1);
    qint64 count = countRange(first, second, 0, SkippedStart - 1);
    qint64 last = length - 1;
    if (signature.contains(QLatin1String("BC0DE128")))
        last -= TailLength;
    return count + countRange(first, second, SecondRangeStart, last);
}

QString readError(const QString& path, const QString& reason) {
    return QStringLiteral("Error: Cannot read ") + path + QStringLiteral(" (") + reason +
           QLatin1Char(')');
}

} // namespace

namespace FileCompare {

QString compareBytes(const QByteArray& first, const QByteArray& second, int& differences) {
    differences = 0;
    if (first.size() != second.size())
        return QLatin1String(SizeMismatch);
    if (SignatureText(first) != SignatureText(second))
        return QLatin1String(TypeMismatch);
    const qint64 count = countDifferences(first, second);
    differences = int(std::min<qint64>(count, std::numeric_limits<int>::max()));
    return QString();
}

bool readWholeFile(const QString& path, QByteArray& bytes, QString& error) {
    bytes.clear();
    // Only regular files: a FIFO or a device could block the caller or never end.
    const QFileInfo info(path);
    if (!info.exists()) {
        error = readError(path, QStringLiteral("No such file or directory"));
        return false;
    }
    if (!info.isFile()) {
        error = readError(path, QStringLiteral("Not a regular file"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = readError(path, file.errorString());
        return false;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = readError(path, file.errorString());
        bytes.clear();
        return false;
    }
    return true;
}

QString statusText(const QString& result, int differences) {
    if (result.contains(QLatin1String("Error:")))
        return QStringLiteral("Status: ") + result + QLatin1Char('.');
    if (differences == 0)
        return QStringLiteral("Status: File 1 and File 2 are identical.");
    if (differences == 1)
        return QStringLiteral("Status: 1 byte is different.");
    return QStringLiteral("Status: ") + QString::number(differences) +
           QStringLiteral(" bytes are different.");
}

} // namespace FileCompare

QString CompareFiles(const QString& file1, const QString& file2, int& differences) {
    differences = 0;
    const QFileInfo info1(file1);
    const QFileInfo info2(file2);
    if (info1.isFile() && info2.isFile() && info1.size() != info2.size())
        return QLatin1String(FileCompare::SizeMismatch);
    QByteArray first;
    QByteArray second;
    QString error;
    if (!FileCompare::readWholeFile(file1, first, error) ||
        !FileCompare::readWholeFile(file2, second, error))
        return error;
    return FileCompare::compareBytes(first, second, differences);
}
