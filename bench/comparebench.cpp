// SPDX-License-Identifier: MIT
// Measures the file comparison (CompareFiles, as the compare command and the File Compare
// window run it) on pairs of files in the temporary folder:
//   - 1 MiB identical, 8 MiB identical, 8 MiB with one differing byte every 4 KiB, and a
//     large sparse pair (mostly holes, a few differing bytes);
//   - for each: the median time of several runs and the peak resident memory of a child
//     process that does nothing but those runs;
//   - the same for the reading of both files whole and counting byte by byte (how the
//     comparison worked before it read in chunks), on the small pairs, as the baseline.
// Verdicts: identical 8 MiB under 10 ms; 1 MiB not slower than the baseline (5 % allowed for
// noise); every result equal to the baseline's.
// Usage: bench-comparebench [--large-mib N]   (size of the sparse pair, default 2048)

#include "imageinfo/filecompare.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The comparison as it was: both files read whole, then every position compared. The rules
// for images with a signature containing "BC0DE1" are left out: the pairs here have none.
QString wholeFileCompare(const QString& path1, const QString& path2, int& differences) {
    differences = 0;
    QFile file1(path1);
    QFile file2(path2);
    if (!file1.open(QIODevice::ReadOnly) || !file2.open(QIODevice::ReadOnly))
        return QStringLiteral("Error: cannot open");
    const QByteArray a = file1.readAll();
    const QByteArray b = file2.readAll();
    if (a.size() != b.size())
        return QLatin1String(FileCompare::SizeMismatch);
    if (a.left(4) != b.left(4))
        return QLatin1String(FileCompare::TypeMismatch);
    qint64 count = 0;
    const char* pa = a.constData();
    const char* pb = b.constData();
    for (qsizetype i = 0; i < a.size(); ++i)
        count += pa[i] != pb[i] ? 1 : 0;
    differences = int(count);
    return QString();
}

using Compare = std::function<QString(const QString&, const QString&, int&)>;

struct Measured {
    bool ok = false;
    double medianMs = 0;
    double peakRssMiB = 0;
    QString result;
    int differences = -1;
};

// Runs `compare` `runs` times in a child process and reports the median time and the
// child's peak resident memory, so that one case's memory does not hide another's.
Measured measure(const Compare& compare, const QString& a, const QString& b, int runs) {
    int fds[2];
    Measured measured;
    if (::pipe(fds) != 0)
        return measured;
    const pid_t child = ::fork();
    if (child < 0)
        return measured;
    if (child == 0) {
        ::close(fds[0]);
        std::vector<double> times;
        QString result;
        int differences = -1;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            result = compare(a, b, differences);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        const QByteArray out = QByteArray::number(times[times.size() / 2], 'f', 4) + '\n' +
                               QByteArray::number(differences) + '\n' + result.toUtf8();
        (void)!::write(fds[1], out.constData(), size_t(out.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return measured;
    const QList<QByteArray> lines = out.split('\n');
    if (lines.size() < 3)
        return measured;
    measured.ok = true;
    measured.medianMs = lines[0].toDouble();
    measured.differences = lines[1].toInt();
    measured.result = QString::fromUtf8(lines[2]);
    measured.peakRssMiB = double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
    return measured;
}

// A file of `size` bytes: a pattern, or holes when `sparse`, with every byte at the given
// positions inverted.
bool writePair(const QString& path, qint64 size, bool sparse, const std::vector<qint64>& flips) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (sparse) {
        if (!file.resize(size))
            return false;
    } else {
        QByteArray chunk(MiB, '\0');
        quint32 state = 0x12345678;
        for (qint64 at = 0; at < size; at += chunk.size()) {
            for (char& c : chunk) {
                state = state * 1664525u + 1013904223u;
                c = char(state >> 24);
            }
            chunk[0] = char(0x11); // no "BC0DE1" signature in any file
            if (file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - at)) < 0)
                return false;
        }
    }
    if (!file.flush())
        return false;
    for (const qint64 at : flips) {
        char c = 0;
        QFile reader(path);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(at))
            reader.getChar(&c);
        c = char(~c);
        if (!file.seek(at) || file.write(&c, 1) != 1 || !file.flush())
            return false;
    }
    return true;
}

void print(const char* name, const char* method, const Measured& m, int runs) {
    if (!m.ok) {
        std::printf("%-28s %-10s failed\n", name, method);
        return;
    }
    std::printf("%-28s %-10s %9.3f ms (median of %2d)  peak RSS %7.1f MiB  -> %s\n", name, method,
                m.medianMs, runs, m.peakRssMiB,
                qPrintable(FileCompare::statusText(m.result, m.differences)));
}

} // namespace

int main(int argc, char** argv) {
    qint64 largeMiB = 2048;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large-mib") == 0 && i + 1 < argc)
            largeMiB = std::max(9LL, std::atoll(argv[++i]));
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;

    struct Case {
        const char* name;
        qint64 size;
        bool sparse;
        std::vector<qint64> flips;
        int runs;
        bool baseline;
    };
    std::vector<qint64> every4k;
    for (qint64 at = 100; at < 8 * MiB; at += 4096)
        every4k.push_back(at);
    const std::vector<Case> cases = {
        {"1 MiB identical", MiB, false, {}, 41, true},
        {"8 MiB identical", 8 * MiB, false, {}, 21, true},
        {"8 MiB, 1 byte in 4 KiB", 8 * MiB, false, every4k, 21, true},
        {"large sparse pair",
         largeMiB * MiB,
         true,
         {5, largeMiB * MiB / 2, largeMiB * MiB - 1},
         3,
         false},
    };

    const Compare chunked = [](const QString& a, const QString& b, int& d) {
        return CompareFiles(a, b, d);
    };
    const Measured idle = measure(
        [](const QString&, const QString&, int& d) {
            d = 0;
            return QString();
        },
        QString(), QString(), 1);
    std::printf("peak RSS of a child that compares nothing: %.1f MiB\n\n", idle.peakRssMiB);

    bool allPass = true;
    for (const Case& c : cases) {
        const QString a = dir.filePath(QStringLiteral("a.bin"));
        const QString b = dir.filePath(QStringLiteral("b.bin"));
        if (!writePair(a, c.size, c.sparse, {}) || !writePair(b, c.size, c.sparse, c.flips)) {
            std::printf("%s: cannot write the files\n", c.name);
            return 2;
        }
        int warm = 0;
        CompareFiles(a, b, warm); // both files into the page cache
        const Measured now = measure(chunked, a, b, c.runs);
        print(c.name, "chunked", now, c.runs);
        if (!now.ok)
            allPass = false;
        if (c.baseline) {
            const Measured before = measure(wholeFileCompare, a, b, c.runs);
            print(c.name, "whole", before, c.runs);
            if (!before.ok || before.result != now.result ||
                before.differences != now.differences) {
                std::printf("  FAIL: the result differs from the baseline's\n");
                allPass = false;
            }
            if (c.size == MiB && c.flips.empty()) {
                const bool pass = now.medianMs <= before.medianMs * 1.05;
                std::printf("  %s: 1 MiB not slower than before (%.3f ms against %.3f ms)\n",
                            pass ? "PASS" : "FAIL", now.medianMs, before.medianMs);
                allPass = allPass && pass;
            }
        }
        if (c.size == 8 * MiB && c.flips.empty()) {
            const bool pass = now.ok && now.medianMs < 10.0;
            std::printf("  %s: identical 8 MiB under 10 ms (%.3f ms)\n", pass ? "PASS" : "FAIL",
                        now.medianMs);
            allPass = allPass && pass;
        }
        if (c.sparse)
            std::printf("  peak RSS above the idle child: %.1f MiB for %lld MiB files\n",
                        now.peakRssMiB - idle.peakRssMiB, static_cast<long long>(largeMiB));
        QFile::remove(a);
        QFile::remove(b);
    }
    std::printf("\n%s\n", allPass ? "all verdicts PASS" : "some verdicts FAIL");
    return allPass ? 0 : 1;
}
