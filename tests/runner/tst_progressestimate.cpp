// SPDX-License-Identifier: MIT
// The time left and the speed of a transfer, from its block rate.
#include "runner/progressestimate.h"

#include <QTest>

using Events = QList<QPair<int, int>>; // block, ms
Q_DECLARE_METATYPE(Events)

class TestProgressEstimate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void estimate_data() {
        QTest::addColumn<Events>("events");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("no blocks yet") << Events{} << 256 << QString();
        QTest::newRow("contact only") << Events{{0, 0}} << 256 << QString();
        // 100 blocks in 10 s: 10 blocks/s (2.5 KiB/s), 154 blocks left take 15.4 s.
        QTest::newRow("steady rate") << Events{{0, 0}, {2, 1000}, {52, 6000}, {102, 11000}} << 256
                                     << QStringLiteral("00:15 left, 2.5 KiB/s");
        QTest::newRow("under five seconds of blocks")
            << Events{{2, 1000}, {40, 5999}} << 256 << QString();
        // A slow start (the chip being erased) is not part of the rate: it counts from the
        // first block that is done.
        QTest::newRow("slow first block")
            << Events{{2, 30000}, {102, 40000}} << 256 << QStringLiteral("00:15 left, 2.5 KiB/s");
        QTest::newRow("done") << Events{{2, 0}, {256, 25400}} << 256
                              << QStringLiteral("00:00 left, 2.5 KiB/s");
        // A long read-back: hours are kept.
        QTest::newRow("over an hour")
            << Events{{1, 0}, {11, 10000}} << 32767 << QStringLiteral("9:05:56 left, 0.3 KiB/s");
        // A new transfer (the block count goes back) starts the rate again.
        QTest::newRow("next transfer")
            << Events{{2, 0}, {200, 20000}, {2, 30000}, {3, 31000}} << 256 << QString();
    }
    void estimate() {
        QFETCH(Events, events);
        QFETCH(int, total);
        ProgressEstimate estimate;
        for (const auto& [block, ms] : events)
            estimate.progress(block, total, ms);
        QTEST(estimate.text(), "text");
        QCOMPARE(estimate.ready(), !estimate.text().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProgressEstimate)
#include "tst_progressestimate.moc"
