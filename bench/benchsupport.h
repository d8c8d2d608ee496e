// SPDX-License-Identifier: MIT
#pragma once

// Shared parts of the benchmarks: options, a simulated unit in its own process, a child
// program measured from outside (wall time, CPU time, wake-ups, peak memory), and figures
// printed as the median and range of several runs with a verdict against a target.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <sys/types.h>
#include <thread>

namespace Bench {

// ---- options ----

struct Options {
    int sizeKiB = 256; // image size
    int runs = 5;      // runs per figure
    bool ok = true;    // false: a bad option (the usage was printed)
};

// Reads "--size N[K|M]" (bytes with K or M suffix, else KiB) and "--runs N" from the
// arguments; any other argument in `extra` is left to the caller (and not an error).
Options parseOptions(const QStringList& arguments, const char* usage, int defaultSizeKiB = 256,
                     int defaultRuns = 5, QStringList* extra = nullptr);

// The folder of the benchmark's executable, where the programs it starts are built.
QString binDir();

// A repeatable image of `blocks` blocks of 256 bytes that no model marker classifies, so the
// program may use 115200 bit/s and needs no identification.
QByteArray unclassifiedImage(int blocks);

bool writeFile(const QString& path, const QByteArray& bytes);

// Wire seconds for `bytes` bytes at `speed` bit/s, 10 bits a byte (8N1).
double wireSeconds(qint64 bytes, int speed);

// ---- the simulated unit ----

// kestrova-unitsim in its own process, so that its CPU time is not the program's. Stopped
// when this goes out of scope.
class SimProcess {
public:
    explicit SimProcess(const QStringList& arguments = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The pseudo-terminal to open; empty when the simulator did not start.
    QString path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

// ---- a measured child process ----

// CPU seconds and voluntary context switches (wake-ups after waiting) of a running process,
// summed over its threads, read from /proc.
struct ProcessSample {
    double cpuSeconds = 0;
    qint64 wakeUps = 0;
};
ProcessSample sampleProcess(pid_t pid);

// The whole life of a finished child.
struct ChildResult {
    bool started = false;
    int exitCode = -1; // -1: killed by a signal or not started
    double wallSeconds = 0;
    double cpuSeconds = 0; // user + system
    long peakKiB = 0;
    qint64 wakeUps = 0; // voluntary context switches
};

// A program started with its standard output on a pipe, read line by line as it comes.
// Standard error goes to /dev/null. Several may run at once; poll their stdoutFd().
class MeasuredChild {
public:
    MeasuredChild() = default;
    ~MeasuredChild(); // kills and reaps a child still running
    MeasuredChild(const MeasuredChild&) = delete;
    MeasuredChild& operator=(const MeasuredChild&) = delete;

    bool start(const QString& program, const QStringList& arguments);
    pid_t pid() const { return pid_; }
    int stdoutFd() const { return fd_; }
    // Seconds since start().
    double elapsed() const;
    // Reads what is available and returns the complete lines (without the line end); sets
    // *closed when the child closed its output.
    QList<QByteArray> readLines(bool* closed);
    // Waits for the child to end and reports its whole life.
    ChildResult wait();

private:
    void stopSampling();

    pid_t pid_ = -1;
    int fd_ = -1;
    qint64 startNs_ = 0;
    QByteArray pending_;
    // The child's own peak memory (VmHWM), read every 10 ms from its exec to its end: the
    // kernel's ru_maxrss also counts the copy of this process that the child was before it
    // started the program, and would floor every figure at this process's own size. A peak
    // in the last 10 ms of a child's life is missed.
    std::atomic<long> peakKiB_{0};
    std::atomic<int> samples_{0};
    std::atomic<bool> sampling_{false};
    std::thread sampler_;
};

// Runs one child to its end; onLine is called for each output line as it arrives, with the
// seconds since the start and a sample of the child's CPU time taken at that moment.
// A child silent for longer than timeoutSeconds is killed.
ChildResult runMeasured(const QString& program, const QStringList& arguments,
                        const std::function<void(const QByteArray& line, double seconds,
                                                 const ProcessSample& sample)>& onLine,
                        double timeoutSeconds = 120);

// CPU seconds of this process so far (user + system).
double ownCpuSeconds();

// ---- figures ----

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    int count = 0;
};
Spread spread(QList<double> values);

// One figure: label, median and range of the values, with `decimals` digits.
void printFigure(const QString& label, const QList<double>& values, int decimals = 3);

enum class Compare { Below, AtMost };

// One figure with its target: the verdict uses the median ("met" or "MISSED"); the range
// tells whether that holds for every run. Returns whether the target was met.
bool printVerdict(const QString& label, const QList<double>& values, Compare compare, double target,
                  int decimals = 3);

// A heading line between groups of figures.
void printHeading(const QString& text);

} // namespace Bench
