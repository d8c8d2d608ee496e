// SPDX-License-Identifier: MIT
#include "imageinfo/filecompare.h"

#include "imageinfo/signature.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 SkippedStart = 0xFF00;
constexpr qint64 SecondRangeStart = 0x10000;
constexpr qint64 TailLength = 0x10000;

// Positions first..last (inclusive; empty when last < first) that take part in a comparison.
struct Range {
    qint64 first = 0;
    qint64 last = -1;
};

// The ranges compared for images of `length` bytes with the signature text `signature`. They
// may reach past the end: those positions count as differences.
std::array<Range, 2> comparedRanges(const QString& signature, qint64 length) {
    if (!signature.contains(QLatin1String("BC0DE1")))
        return {Range{0, length - 1}, Range{}};
    qint64 last = length - 1;
    if (signature.contains(QLatin1String("BC0DE128")))
        last -= TailLength;
    return {Range{0, SkippedStart - 1}, Range{SecondRangeStart, last}};
}

// Positions of the ranges at or past `length`.
qint64 countPastEnd(const std::array<Range, 2>& ranges, qint64 length) {
    qint64 count = 0;
    for (const Range& range : ranges) {
        if (range.last >= length)
            count += range.last - std::max(range.first, length) + 1;
    }
    return count;
}

// Differing bytes of a[0..n) and b[0..n), counted eight bytes at a time.
qint64 countWords(const char* a, const char* b, qint64 n) {
    constexpr quint64 LowBits = 0x0101010101010101ULL;
    qint64 count = 0;
    qint64 i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 x;
        quint64 y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        // Fold each byte of the difference into its lowest bit: 1 where the bytes differ.
        quint64 d = x ^ y;
        d |= d >> 4;
        d |= d >> 2;
        d |= d >> 1;
        count += std::popcount(d & LowBits);
    }
    for (; i < n; ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

// Differing bytes of a[0..n) and b[0..n). Equal stretches, the common case, cost one memcmp;
// in a stretch that differs, only the small blocks that differ are counted byte by byte.
qint64 countDiffering(const char* a, const char* b, qint64 n) {
    if (n <= 0 || std::memcmp(a, b, size_t(n)) == 0)
        return 0;
    constexpr qint64 Block = 512;
    qint64 count = 0;
    for (qint64 at = 0; at < n; at += Block) {
        const qint64 size = std::min(Block, n - at);
        if (std::memcmp(a + at, b + at, size_t(size)) != 0)
            count += countWords(a + at, b + at, size);
    }
    return count;
}

// Differing bytes of the ranges inside a chunk of n bytes that starts at file offset `at`.
qint64 countChunk(const std::array<Range, 2>& ranges, const char* a, const char* b, qint64 at,
                  qint64 n) {
    qint64 count = 0;
    for (const Range& range : ranges) {
        const qint64 from = std::max(range.first, at);
        const qint64 to = std::min(range.last, at + n - 1);
        if (from <= to)
            count += countDiffering(a + (from - at), b + (from - at), to - from + 1);
    }
    return count;
}

int clampedCount(qint64 count) {
    return int(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

QString readError(const QString& path, const QString& reason) {
    return QStringLiteral("Error: Cannot read ") + path + QStringLiteral(" (") + reason +
           QLatin1Char(')');
}

// Reads up to `wanted` bytes into `buffer` (resized to what was read); false on a read error.
bool readChunk(QFile& file, QByteArray& buffer, qint64 wanted) {
    buffer.resize(wanted);
    qint64 got = 0;
    while (got < wanted) {
        const qint64 n = file.read(buffer.data() + got, wanted - got);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += n;
    }
    buffer.resize(got);
    return true;
}

} // namespace

namespace FileCompare {

QString compareBytes(const QByteArray& first, const QByteArray& second, int& differences) {
    differences = 0;
    if (first.size() != second.size())
        return QLatin1String(SizeMismatch);
    const QString signature = SignatureText(first);
    if (signature != SignatureText(second))
        return QLatin1String(TypeMismatch);
    const qint64 length = first.size();
    const auto ranges = comparedRanges(signature, length);
    differences =
        clampedCount(countChunk(ranges, first.constData(), second.constData(), 0, length) +
                     countPastEnd(ranges, length));
    return QString();
}

bool openRegularFile(const QString& path, QFile& file, QString& error) {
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
    file.setFileName(path);
    // Unbuffered: the chunks go straight into the caller's buffers.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = readError(path, file.errorString());
        return false;
    }
    return true;
}

QString compareOpenFiles(QFile& first, QFile& second, qint64 length, int& differences,
                         const std::function<void(QByteArray&)>& patchFirst) {
    differences = 0;
    QByteArray a;
    QByteArray b;
    std::array<Range, 2> ranges;
    qint64 count = 0;
    qint64 at = 0;
    do {
        const qint64 wanted = std::min(ChunkSize, length - at);
        if (!readChunk(first, a, wanted))
            return readError(first.fileName(), first.errorString());
        if (!readChunk(second, b, wanted))
            return readError(second.fileName(), second.errorString());
        if (a.size() != wanted || b.size() != wanted)
            return QLatin1String(SizeMismatch); // a file became shorter while it was read
        if (at == 0) {
            const QString signature = SignatureText(a);
            if (signature != SignatureText(b))
                return QLatin1String(TypeMismatch);
            ranges = comparedRanges(signature, length);
            if (patchFirst)
                patchFirst(a);
        }
        count += countChunk(ranges, a.constData(), b.constData(), at, wanted);
        at += wanted;
    } while (at < length);
    differences = clampedCount(count + countPastEnd(ranges, length));
    return QString();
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
    QFile first;
    QFile second;
    QString error;
    if (!FileCompare::openRegularFile(file1, first, error) ||
        !FileCompare::openRegularFile(file2, second, error))
        return error;
    const qint64 length = first.size();
    if (second.size() != length)
        return QLatin1String(FileCompare::SizeMismatch);
    return FileCompare::compareOpenFiles(first, second, length, differences);
}
