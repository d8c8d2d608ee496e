// SPDX-License-Identifier: MIT
// Measures the production record:
//   - a row's cost on the event-loop thread: the time of each submit() call, and the thread's
//     CPU time per row for handing it over and taking its receipt, net of the event loop's own
//     cost (target < 1 ms); the time from submit() to the receipt, for information (each row
//     is a synchronous commit);
//   - `records --summary` over a record of 1,000,000 rows (a year of 16 ports), with a warm
//     page cache (target < 1 s); with --since the last 30 days, and the whole record as CSV,
//     for information;
//   - the size of the database per row.
// Usage: bench-recordbench [--rows N] [--runs N]   (default 1000000 rows, 5 runs)

#include "benchsupport.h"
#include "record/localdatabase.h"
#include "record/recordscommand.h"
#include "record/recordstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// CPU time of the calling thread alone. Work done on other threads, and time this thread spends
// asleep, is not counted, so differences are meaningful only between two calls on the same thread.
double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A row as a station writes it: row `index` of a year on 16 ports.
UnitRecord benchRow(qint64 index, qint64 rows) {
    static const QStringList versions{QStringLiteral("2.39"), QStringLiteral("2.40"),
                                      QStringLiteral("2.41"), QStringLiteral("2.42")};
    UnitRecord row;
    // With the default 1,000,000 rows this gives 2739 rows a day. 365 such days hold 999,735 rows,
    // and the modulo below puts the remaining 265 on day 0 again. The lower bound of 1 keeps the
    // divisions by perDay valid for small row counts.
    const qint64 perDay = qMax<qint64>(1, rows / 365);
    const qint64 day = (index / perDay) % 365;
    // Splits the year into four nearly equal parts: day 91 gives 364 / 365 = 0, day 92 gives 368 /
    // 365 = 1, and day 364 gives 3, so the index stays inside the list.
    const QString& version = versions[day * 4 / 365];
    row.host = QStringLiteral("station-%1").arg(1 + index % 3);
    row.program = QStringLiteral("kestrova-flash 2.8.1000");
    // The day is the only varying part, padded to twelve digits, so rows of the same day share one
    // batch.
    row.batch = QStringLiteral("7d2c4e0a-5b1f-4c3e-9a8d-%1").arg(day, 12, 10, QLatin1Char('0'));
    row.port = QStringLiteral("COM%1").arg(1 + index % 16);
    row.device = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A%1-if00-port0")
                     .arg(index % 16, 5, 10, QLatin1Char('0'));
    // Sixteen consecutive rows form one round over the ports and share a unit number, which starts
    // again after 200 rounds. Row 35, for example, is unit 3 on COM4.
    row.unit = int(1 + (index / 16) % 200);
    row.identification = 123;
    row.imagePath = QStringLiteral("/srv/firmware/vmx16-%1.bin").arg(version);
    row.imageSize = 524288;
    row.imageChecksum = QStringLiteral("3A5C91F0");
    row.imageVersion = version;
    row.imageModel = QStringLiteral("VMX-16");
    row.speed = 115200;
    // Rows of a day start 30 seconds apart from 07:00 UTC. With 2739 a day the last starts 82,140
    // seconds later, before the next day's first row.
    const QDateTime start = QDateTime(QDate(2027, 1, 1), QTime(7, 0), Qt::UTC)
                                .addDays(day)
                                .addSecs((index % perDay) * 30);
    row.setTimes(start, start.addMSecs(41000 + index % 5000));
    // Each hundred consecutive rows hold 93 successes, 6 failures and 1 cancellation, in fixed
    // positions, so repeated runs build the same mix. A success leaves the outcome, stage and exit
    // status at the record's defaults.
    const int roll = int(index % 100);
    if (roll < 93) {
        row.reason = QStringLiteral("Programming was completed successfully.");
        row.verified = true;
        row.verifyResult = QStringLiteral("The unit's memory matches the image.");
    } else if (roll < 99) {
        row.outcome = Record::Outcome::Failed;
        row.stage = Record::Stage::Programming;
        row.reason = QStringLiteral("Transmitting error.");
        row.exitStatus = 2;
    } else {
        row.outcome = Record::Outcome::Canceled;
        row.stage = Record::Stage::Programming;
        row.reason = QStringLiteral("Programming was canceled.");
        row.exitStatus = 4;
    }
    return row;
}

// Runs the event loop with a 0 ms timer for `ticks` turns, calling `step` at each; returns
// the thread's CPU time meanwhile.
double loopCpuMs(int ticks, const std::function<void(int)>& step,
                 const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer timer;
    int tick = 0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // The last step and the first check of done can fall in the same turn. After that the
        // timer keeps turning the loop until done holds, which gives outstanding receipts time to
        // arrive; if done never becomes true, this function does not return.
        if (tick < ticks)
            step(tick++);
        if (tick >= ticks && done())
            loop.quit();
    });
    const double before = threadCpuMs();
    // At a 1 ms interval, 2000 ticks take about two seconds of wall time, but the waits between
    // them add nothing to the thread's CPU time.
    timer.start(1);
    loop.exec();
    return threadCpuMs() - before;
}

// Times an idle loop and then a loop that submits one row per tick, and takes the difference as
// the rows' cost. Each list gets one value per run, so the printed figures summarise runs, not
// single rows.
void measureRowCost(const QString& folder, int runs) {
    Bench::printHeading(QStringLiteral("A row's cost on the event-loop thread"));
    constexpr int Rows = 2000;
    QList<double> submitUs;
    QList<double> submitP99Us;
    QList<double> netCpuUs;
    QList<double> commitMs;
    QList<double> commitP99Ms;
    for (int run = 0; run < runs; ++run) {
        // A database file of its own for each run, so rows left by earlier runs cannot influence
        // the timing.
        RecordStoreOptions options;
        options.path = folder + QStringLiteral("/cost%1.db").arg(run);
        RecordStore store(options);
        // The loop's own cost: the same turns without a row.
        const double idle = loopCpuMs(
            Rows, [](int) {}, [] { return true; });
        QList<double> calls;
        QList<double> latencies;
        int answered = 0;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> handed(Rows);
        const double busy = loopCpuMs(
            Rows,
            [&](int i) {
                const UnitRecord row = benchRow(i, Rows);
                // Taken once the row is built, so neither the call time nor the latency includes
                // benchRow; the busy loop's CPU time does.
                handed[i] = clock.nsecsElapsed();
                QElapsedTimer call;
                call.start();
                // The callback holds references to locals of this run and changes them without a
                // lock. It therefore has to run on the loop thread, and before the run ends;
                // waiting for all 2000 answers ensures the latter.
                store.submit(row, [&, i](const RecordReceipt&) {
                    latencies << double(clock.nsecsElapsed() - handed[i]) / 1e6;
                    ++answered;
                });
                calls << double(call.nsecsElapsed()) / 1000.0;
            },
            [&] { return answered == Rows; });
        // Sorting lets the percentiles be read by position: of 2000 values, index 1000 is taken as
        // the median and index 1980 as the 99th percentile.
        std::sort(calls.begin(), calls.end());
        std::sort(latencies.begin(), latencies.end());
        submitUs << calls[calls.size() / 2];
        submitP99Us << calls[calls.size() * 99 / 100];
        // Making the row (benchRow) is the front end's own work; it is in both figures alike.
        netCpuUs << (busy - idle) * 1000.0 / Rows;
        commitMs << latencies[latencies.size() / 2];
        commitP99Ms << latencies[latencies.size() * 99 / 100];
    }
    Bench::printVerdict(QStringLiteral("submit() call, median (us)"), submitUs,
                        Bench::Compare::Below, 1000.0, 1);
    Bench::printFigure(QStringLiteral("submit() call, 99th percentile (us)"), submitP99Us, 1);
    Bench::printVerdict(QStringLiteral("CPU per row on the loop thread, net (us)"), netCpuUs,
                        Bench::Compare::Below, 1000.0, 1);
    Bench::printFigure(QStringLiteral("submit() to receipt, median (ms)"), commitMs, 2);
    Bench::printFigure(QStringLiteral("submit() to receipt, 99th percentile (ms)"), commitP99Ms, 2);
}

// Runs the records command within this process, so its time includes no process start. Output is
// still formatted but goes to the null device, while errors stay visible on stderr. Arguments that
// do not parse give 64.
int runRecords(const QStringList& arguments, const QString& path) {
    QString error;
    auto request = RecordsCommand::parse(arguments, &error);
    if (!request)
        return 64;
    request->localPath = path;
    FILE* out = std::fopen("/dev/null", "w");
    const int status = RecordsCommand::run(*request, out, stderr);
    std::fclose(out);
    return status;
}

// Builds the record once, then times several queries on it. The result tells whether the commands
// succeeded; a missed target shows only in the printed verdict.
bool measureSummary(const QString& folder, qint64 rows, int runs) {
    Bench::printHeading(QStringLiteral("records --summary over %1 rows").arg(rows));
    const QString path = folder + QStringLiteral("/Kestrova.db");
    QElapsedTimer build;
    build.start();
    {
        LocalDatabase db;
        if (db.openForWriting(path, {}) != LocalDatabase::Fault::None) {
            std::printf("cannot make %s: %s\n", qPrintable(path), qPrintable(db.errorText()));
            return false;
        }
        QSqlQuery query(db.connection());
        // Opened on the connection the inserts use, so that the rows are committed together rather
        // than one by one, which would make the build far slower.
        query.exec(QStringLiteral("BEGIN"));
        for (qint64 i = 0; i < rows; ++i) {
            UnitRecord row = benchRow(i, rows);
            if (db.insert(row) != LocalDatabase::Fault::None) {
                std::printf("insert failed: %s\n", qPrintable(db.errorText()));
                return false;
            }
        }
        query.exec(QStringLiteral("COMMIT"));
        // Moves what is still in the write-ahead log into the main file. Without it, the size
        // measured below could leave out rows held in the log.
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    std::printf("  (made in %.1f s)\n", double(build.elapsed()) / 1000.0);
    Bench::printFigure(QStringLiteral("database size per row (bytes)"),
                       {double(QFileInfo(path).size()) / double(rows)}, 1);

    const auto timed = [&](const QStringList& arguments, int count) {
        QList<double> seconds;
        for (int run = 0; run < count; ++run) {
            QElapsedTimer clock;
            clock.start();
            // An empty list stands for failure. It cannot be confused with a success, because
            // count is at least 1 in every call.
            if (runRecords(arguments, path) != 0)
                return QList<double>();
            seconds << double(clock.nsecsElapsed()) / 1e9;
        }
        return seconds;
    };
    const QList<double> summary = timed({QStringLiteral("--summary")}, runs);
    if (summary.isEmpty())
        return false;
    Bench::printVerdict(QStringLiteral("records --summary (s)"), summary, Bench::Compare::Below,
                        1.0);
    const QList<double> recent = timed(
        {QStringLiteral("--summary"), QStringLiteral("--since"), QStringLiteral("2027-12-01")},
        runs);
    Bench::printFigure(QStringLiteral("records --summary --since (the last 30 days) (s)"), recent);
    // COM7 belongs to the rows whose index modulo 16 is 6: 62,500 of the default million, spread
    // evenly over the year.
    const QList<double> port = timed(
        {QStringLiteral("--summary"), QStringLiteral("--port"), QStringLiteral("COM7")}, runs);
    Bench::printFigure(QStringLiteral("records --summary --port COM7 (s)"), port);
    const QList<double> csv = timed({QStringLiteral("--csv")}, 1);
    Bench::printFigure(QStringLiteral("records --csv, every row (s)"), csv);
    return !recent.isEmpty() && !port.isEmpty() && !csv.isEmpty();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* usage = "usage: bench-recordbench [--rows N] [--runs N]\n";
    qint64 rows = 1000000;
    int runs = 5;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Stays false for an unknown option or one without a value, so these end in the usage text
        // just as a malformed number does.
        bool ok = false;
        if (arguments[i] == QLatin1String("--rows") && i + 1 < arguments.size())
            rows = arguments[++i].toLongLong(&ok);
        else if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = arguments[++i].toInt(&ok);
        if (!ok || rows < 1000 || runs < 1) {
            std::fprintf(stderr, "%s", usage);
            return 64;
        }
    }
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // This part uses its own fixed row count; --rows affects only the summary measurement. Both
    // keep their databases in the temporary folder, which is removed when main returns.
    measureRowCost(folder.path(), runs);
    return measureSummary(folder.path(), rows, runs) ? 0 : 1;
}
