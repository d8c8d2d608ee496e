// SPDX-License-Identifier: MIT
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

namespace {

// The monotonic clock does not jump when the system time is set, so differences between two
// readings stay valid. The seconds are widened to 64 bits before the multiplication.
qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// "256", "256K" (KiB), "4M" (MiB), "65536B" (bytes, rounded up to whole KiB).
int parseSizeKiB(QString text) {
    // Upper-casing first lets "4m" and "256k" pass as well. One suffix letter at most is removed,
    // so "256KB" leaves "256K", which is not a number and gives -1.
    text = text.trimmed().toUpper();
    int factor = 1;
    bool bytes = false;
    if (text.endsWith(u'K')) {
        text.chop(1);
    } else if (text.endsWith(u'M')) {
        text.chop(1);
        factor = 1024;
    } else if (text.endsWith(u'B')) {
        text.chop(1);
        bytes = true;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0)
        return -1;
    // Bytes round up: "65537B" gives (65537 + 1023) / 1024 = 65 KiB. "4M" gives 4 * 1024 = 4096.
    const qint64 kib = bytes ? (value + 1023) / 1024 : value * factor;
    // The accepted range is 1 to 8192 KiB: "8M" is the largest size in megabytes that passes, and
    // "9M" (9216) is refused with -1.
    return kib > 0 && kib <= 8192 ? int(kib) : -1;
}

} // namespace

Options parseOptions(const QStringList& arguments, const char* usage, int defaultSizeKiB,
                     int defaultRuns, QStringList* extra) {
    Options options;
    options.sizeKiB = defaultSizeKiB;
    options.runs = defaultRuns;
    // Index 0 is the program's own name. Once ok is false it stays false, because later options
    // only combine with it, so one bad value cannot be hidden by a good one after it.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--size") && hasValue) {
            options.sizeKiB = parseSizeKiB(arguments[++i]);
            options.ok = options.ok && options.sizeKiB > 0;
        } else if (argument == QLatin1String("--runs") && hasValue) {
            bool ok = false;
            options.runs = arguments[++i].toInt(&ok);
            options.ok = options.ok && ok && options.runs > 0;
        } else if (extra && argument.startsWith(QLatin1String("--"))) {
            *extra << argument;
        } else {
            options.ok = false;
        }
    }
    // Printed once after the loop, however many arguments were bad; the caller has to look at ok
    // before it uses the sizes.
    if (!options.ok)
        std::fprintf(stderr, "%s", usage);
    return options;
}

// Needs a QCoreApplication to exist already, as Qt finds the folder through it.
QString binDir() {
    return QCoreApplication::applicationDirPath();
}

QByteArray unclassifiedImage(int blocks) {
    QByteArray image(qsizetype(blocks) * 256, '\0');
    // A fixed seed gives the same bytes on each call, so runs can be compared. The 32-bit state
    // wraps by design, and the top byte is used because the low bits of such a generator repeat
    // after short periods.
    quint32 x = 12345;
    for (char& c : image) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    // Zero bytes where model markers would sit, so the image belongs to no family.
    for (qsizetype offset : {qsizetype(0), qsizetype(0x3000), qsizetype(0x10000)}) {
        // A position beyond the end is skipped, so the image keeps its length: 48 blocks are 12288
        // bytes (0x3000), and only the bytes at offset 0 are cleared.
        if (offset + 4 <= image.size())
            image.replace(offset, 4, QByteArray(4, '\0'));
    }
    return image;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

double wireSeconds(qint64 bytes, int speed) {
    // At 115200 bit/s, 11520 bytes take 11520 * 10 / 115200 = 1 second. The conversion to double
    // comes first, so nothing is cut off by integer division.
    return double(bytes) * 10 / speed;
}

// ---- the simulated unit ----

SimProcess::SimProcess(const QStringList& arguments) {
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(binDir() + QStringLiteral("/kestrova-unitsim"),
                   QStringList{QStringLiteral("--print-path")} + arguments);
    // The simulator's first output line is taken as the path. Without any output within 5 seconds
    // path_ stays empty, which callers must check.
    if (process_.waitForReadyRead(5000))
        path_ = QString::fromUtf8(process_.readLine()).trimmed();
}

SimProcess::~SimProcess() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// ---- a measured child process ----

ProcessSample sampleProcess(pid_t pid) {
    // A process that is already gone lists no threads and gives a sample of zeros. A thread that
    // ends between the listing and the reads adds nothing.
    ProcessSample sample;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tasks = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        // schedstat: nanoseconds on the CPU, nanoseconds waiting to run, time slices
        QFile schedstat(base + u'/' + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            sample.cpuSeconds += double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e9;
        QFile status(base + u'/' + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Matching at the start of the line keeps "nonvoluntary_ctxt_switches:" out of the
            // sum.
            if (line.startsWith("voluntary_ctxt_switches:"))
                sample.wakeUps += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return sample;
}

MeasuredChild::~MeasuredChild() {
    // wait() joins the sampler and sets pid_ to -1. The stopSampling() below then finds nothing to
    // join; a std::thread destroyed while still joinable would end the program.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    stopSampling();
    if (fd_ >= 0)
        ::close(fd_);
}

bool MeasuredChild::start(const QString& program, const QStringList& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Closed by the child's exec (or its end): only then is its memory its own.
    int execFds[2];
    if (::pipe2(execFds, O_CLOEXEC) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    // args owns the text and argv only points into it, so args must stay unchanged until the exec.
    // Both are built before the fork, which leaves the child little to do.
    const QByteArray path = program.toLocal8Bit();
    QList<QByteArray> args{path};
    for (const QString& argument : arguments)
        args << argument.toLocal8Bit();
    QList<char*> argv;
    for (QByteArray& argument : args)
        argv << argument.data();
    argv << nullptr;
    // Taken before the fork, so elapsed() includes the cost of creating the process and loading
    // the program.
    startNs_ = monotonicNs();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDERR_FILENO);
        ::dup2(null, STDIN_FILENO);
        ::execv(path.constData(), argv.data());
        // Reached only when the exec failed. _exit skips the exit handlers and the buffered output
        // copied from the parent; wait() then reports a started child with exit code 127.
        _exit(127);
    }
    ::close(pipeFds[1]);
    ::close(execFds[1]);
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        ::close(execFds[0]);
        return false;
    }
    // The reading end is made non-blocking because readLines() reads until nothing is left, and
    // would otherwise hang there while the child is silent.
    fd_ = pipeFds[0];
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    peakKiB_ = 0;
    samples_ = 0;
    sampling_ = true;
    sampler_ = std::thread(
        [this, execFd = execFds[0], status = "/proc/" + std::to_string(pid_) + "/status"] {
            char byte;
            // No byte is ever written to this pipe. The read returns 0 once the last writing end
            // closes, which is why the parent closes its own copy after the fork.
            while (::read(execFd, &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(execFd);
            while (sampling_) {
                if (FILE* file = std::fopen(status.c_str(), "re")) {
                    char line[256];
                    while (std::fgets(line, sizeof line, file)) {
                        long kiB = 0;
                        if (std::sscanf(line, "VmHWM: %ld kB", &kiB) == 1) {
                            peakKiB_ = std::max(peakKiB_.load(), kiB);
                            ++samples_;
                        }
                    }
                    std::fclose(file);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    return true;
}

void MeasuredChild::stopSampling() {
    sampling_ = false;
    if (sampler_.joinable())
        sampler_.join();
}

// Runs on after the child has ended; wait() uses it for the wall time.
double MeasuredChild::elapsed() const {
    return double(monotonicNs() - startNs_) / 1e9;
}

QList<QByteArray> MeasuredChild::readLines(bool* closed) {
    *closed = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, n);
            continue;
        }
        // errno counts only when read() returned -1. End of file, or an error other than "nothing
        // there now" or an interruption, is reported as closed.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            *closed = true;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    QList<QByteArray> lines;
    qsizetype end;
    // Bytes after the last line end stay in pending_ for the next call: "ab\ncd" returns "ab" and
    // keeps "cd".
    while ((end = pending_.indexOf('\n')) >= 0) {
        lines << pending_.left(end);
        pending_.remove(0, end + 1);
    }
    return lines;
}

ChildResult MeasuredChild::wait() {
    ChildResult result;
    if (pid_ <= 0)
        return result;
    // Sampled up to the child's end, before it is reaped and its number could be reused.
    siginfo_t ended{};
    // WNOWAIT leaves the ended child unreaped, so wait4() below can still collect its status and
    // resource usage.
    while (::waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    stopSampling();
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = ::wait4(pid_, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    result.wallSeconds = elapsed();
    // Cleared so that neither a second wait() nor the destructor acts on a process number the
    // system may have given to another process.
    pid_ = -1;
    if (done <= 0)
        return result;
    result.started = true;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A child that ended before it could be sampled twice: the kernel's figure, an upper bound.
    result.peakKiB = samples_ >= 2 ? peakKiB_.load() : usage.ru_maxrss;
    result.wakeUps = usage.ru_nvcsw;
    return result;
}

ChildResult runMeasured(const QString& program, const QStringList& arguments,
                        const std::function<void(const QByteArray& line, double seconds,
                                                 const ProcessSample& sample)>& onLine,
                        double timeoutSeconds) {
    MeasuredChild child;
    if (!child.start(program, arguments))
        return {};
    bool closed = false;
    while (!closed) {
        pollfd p{child.stdoutFd(), POLLIN, 0};
        // The limit applies to each silence, not to the whole run: it starts again at every poll,
        // so a child that keeps printing may run longer.
        const int ready = ::poll(&p, 1, int(timeoutSeconds * 1000));
        if (ready == 0) {
            ::kill(child.pid(), SIGKILL);
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
        const QList<QByteArray> lines = child.readLines(&closed);
        // Happens on an interrupted poll, on a line still incomplete, or when the output closed;
        // in the last case the loop condition ends the loop.
        if (lines.isEmpty())
            continue;
        // Taken once per batch, so lines that arrived together share one time and one sample.
        const double now = child.elapsed();
        const ProcessSample sample = sampleProcess(child.pid());
        for (const QByteArray& line : lines)
            onLine(line, now, sample);
    }
    return child.wait();
}

// Covers all threads of this process but not its children. The cost of a section is the difference
// between two calls.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- figures ----

Spread spread(QList<double> values) {
    Spread s;
    s.count = int(values.size());
    if (values.isEmpty())
        return s;
    // Sorts the function's own copy, so the caller's order of runs is kept. With an even count the
    // median is the mean of the middle two: 1, 2, 3, 10 gives 2.5.
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.first();
    s.max = values.last();
    return s;
}

namespace {

QByteArray figureText(const QString& label, const QList<double>& values, int decimals) {
    const Spread s = spread(values);
    if (s.count == 0)
        return QStringLiteral("%1 %2").arg(label, -56).arg(QStringLiteral("no run")).toUtf8();
    // The label is padded to 56 columns on the right and the median to 9 on the left, so that
    // figures line up below each other.
    QString text = QStringLiteral("%1 %2").arg(label, -56).arg(s.median, 9, 'f', decimals);
    if (s.count > 1)
        text += QStringLiteral("  [%1 .. %2]")
                    .arg(s.min, 0, 'f', decimals)
                    .arg(s.max, 0, 'f', decimals);
    text += QStringLiteral("  n=%1").arg(s.count);
    return text.toUtf8();
}

} // namespace

void printFigure(const QString& label, const QList<double>& values, int decimals) {
    std::printf("%s\n", figureText(label, values, decimals).constData());
}

bool printVerdict(const QString& label, const QList<double>& values, Compare compare, double target,
                  int decimals) {
    const Spread s = spread(values);
    auto meets = [&](double v) { return compare == Compare::Below ? v < target : v <= target; };
    // Without any run the target counts as missed.
    const bool met = s.count > 0 && meets(s.median);
    // Both comparisons are upper limits, so if the largest value meets the target, every run does.
    // With Below 10, the runs 8, 9 and 12 have median 9 and are met, but not in every run.
    const char* verdict = !met ? "MISSED" : meets(s.max) ? "met" : "met (median; not every run)";
    std::printf("%s   target %s %.*f  %s\n", figureText(label, values, decimals).constData(),
                compare == Compare::Below ? "<" : "<=", decimals, target, verdict);
    return met;
}

void printHeading(const QString& text) {
    std::printf("\n%s\n", text.toUtf8().constData());
}

} // namespace Bench
