// SPDX-License-Identifier: MIT
// A process that writes rows into the record, for the tests that need several writers at once
// or one that is killed part way:
//
//   recordwriter DATABASE ROWS BATCH [--forward URL] [--connect-timeout S] [--interval MS]
//                [--linger MS]
//
// It hands over ROWS rows of RecordSamples::row(BATCH, i) (one every --interval milliseconds,
// all at once without it) and prints a line for each receipt, "stored TICKET LOCAL_ID" or
// "unstored TICKET", and "warning TEXT" for a warning, each flushed at once. When every
// receipt is in (and --linger milliseconds more have passed) it shuts the store down and
// prints "done MS CLEAN": how long the shutdown took and whether it left no thread behind.
#include "record/recordstore.h"
#include "recordsamples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: recordwriter DATABASE ROWS BATCH [options]\n");
        return 64;
    }
    RecordStoreOptions options;
    options.path = args[1];
    const int rows = args[2].toInt();
    const QString batch = args[3];
    int interval = -1;
    int linger = 0;
    for (qsizetype i = 4; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--forward"))
            options.forwardUrl = args[i + 1];
        else if (args[i] == QLatin1String("--connect-timeout"))
            options.connectTimeoutS = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--interval"))
            interval = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--linger"))
            linger = args[i + 1].toInt();
    }
    RecordStore store(options);
    QObject::connect(&store, &RecordStore::warning, [](const QString& text) {
        std::printf("warning %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    int answered = 0;
    const auto finish = [&] {
        QElapsedTimer clock;
        clock.start();
        const bool clean = store.shutdown();
        std::printf("done %lld %d\n", static_cast<long long>(clock.elapsed()), clean ? 1 : 0);
        std::fflush(stdout);
        app.quit();
    };
    const auto done = [&](const RecordReceipt& receipt) {
        if (receipt.stored)
            std::printf("stored %llu %lld\n", static_cast<unsigned long long>(receipt.ticket),
                        static_cast<long long>(receipt.localId));
        else
            std::printf("unstored %llu\n", static_cast<unsigned long long>(receipt.ticket));
        std::fflush(stdout);
        if (++answered == rows)
            QTimer::singleShot(linger, &app, finish);
    };
    int handed = 0;
    QTimer timer;
    timer.setInterval(qMax(0, interval));
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (handed >= rows) {
            timer.stop();
            return;
        }
        store.submit(RecordSamples::row(batch, handed++), done);
    });
    if (interval < 0) {
        for (; handed < rows; ++handed)
            store.submit(RecordSamples::row(batch, handed), done);
    } else {
        timer.start();
    }
    if (rows == 0)
        QTimer::singleShot(0, &app, finish);
    return app.exec();
}
