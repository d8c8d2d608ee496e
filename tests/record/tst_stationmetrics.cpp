// SPDX-License-Identifier: MIT
// A station's metrics file: the Prometheus text format as promtool checks it, label values
// that cannot break a line, and a whole file at every instant.
#include "record/stationmetrics.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds the fixture the tests share. Its four finished units last 41, 4, 700 and 12 seconds,
// given in milliseconds, and figures() derives its expected buckets and sum from them, so a change
// here must be carried over there.
StationMetrics sampleMetrics() {
    StationMetrics metrics;
    metrics.addPort(QStringLiteral("COM1"));
    metrics.addPort(QStringLiteral("COM2"), StationMetrics::PortState::Unavailable);
    metrics.unitFinished(QStringLiteral("COM1"), Record::Outcome::Succeeded, 41000);
    metrics.unitFinished(QStringLiteral("COM1"), Record::Outcome::Failed, 4000);
    metrics.unitFinished(QStringLiteral("COM1"), Record::Outcome::Succeeded, 700000);
    metrics.setPortState(QStringLiteral("COM1"), StationMetrics::PortState::Programming);
    // A port named by an outside text: quotes, a backslash and a line break.
    metrics.unitFinished(QStringLiteral("rfc2217://x\"y\\z\nkestrova_records_pending 99"),
                         Record::Outcome::Canceled, 12000);
    metrics.setPending(7);
    return metrics;
}

} // namespace

class TestStationMetrics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void figures();
    void promtoolAcceptsIt();
    void writtenWholeAndReadable();
    void unwritableFolderFails();
};

void TestStationMetrics::figures() {
    const QByteArray text = sampleMetrics().text();
    const QList<QByteArray> lines = text.split('\n');
    // Compares whole lines, so an expected value of 1 is not met by a line that ends in 10.
    const auto has = [&](const char* line) { return lines.contains(QByteArray(line)); };
    QVERIFY(has("kestrova_units_total{port=\"COM1\",outcome=\"succeeded\"} 2"));
    QVERIFY(has("kestrova_units_total{port=\"COM1\",outcome=\"failed\"} 1"));
    // COM2 finished no unit, yet its series must be there with a zero.
    QVERIFY(has("kestrova_units_total{port=\"COM2\",outcome=\"canceled\"} 0"));
    // Each state has a line of its own: 1 for the port's current state, 0 for another.
    QVERIFY(has("kestrova_port_state{port=\"COM1\",state=\"programming\"} 1"));
    QVERIFY(has("kestrova_port_state{port=\"COM1\",state=\"waiting\"} 0"));
    QVERIFY(has("kestrova_port_state{port=\"COM2\",state=\"unavailable\"} 1"));
    // Buckets count every unit at or below their bound.
    QVERIFY(has("kestrova_unit_duration_seconds_bucket{le=\"5\"} 1"));
    // 4, 12 and 41 seconds fall at or below 45. The unit of 700 seconds is above 600 too, so it
    // first counts in the +Inf bucket.
    QVERIFY(has("kestrova_unit_duration_seconds_bucket{le=\"45\"} 3"));
    QVERIFY(has("kestrova_unit_duration_seconds_bucket{le=\"600\"} 3"));
    QVERIFY(has("kestrova_unit_duration_seconds_bucket{le=\"+Inf\"} 4"));
    // 41 + 4 + 700 + 12 seconds, whatever the outcome of the unit.
    QVERIFY(has("kestrova_unit_duration_seconds_sum 757"));
    QVERIFY(has("kestrova_unit_duration_seconds_count 4"));
    QVERIFY(has("kestrova_records_pending 7"));
    // The outside name stays inside its label: no line of its own.
    QVERIFY(has("kestrova_units_total{port=\"rfc2217://x\\\"y\\\\z\\nkestrova_records_pending "
                "99\",outcome=\"canceled\"} 1"));
    // The leading line break ties the match to the start of a line. The port name holds the same
    // words, but there an escaped break precedes them, a backslash and an n.
    QCOMPARE(text.count("\nkestrova_records_pending "), 1);
}

void TestStationMetrics::promtoolAcceptsIt() {
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian's prometheus; scripts/install-deps.sh "
              "installs it)");
    // Metrics with no port and no unit must pass the check as well as filled ones.
    for (const StationMetrics& metrics : {StationMetrics(), sampleMetrics()}) {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(check.waitForStarted());
        check.write(metrics.text());
        // promtool reads its standard input to the end, so without this it would wait for more
        // until the time limit below.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(60000));
        const QByteArray output = check.readAll();
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                 output.constData());
        // A remark from promtool fails the test even when its exit code is 0.
        QVERIFY2(output.isEmpty(), output.constData());
    }
}

void TestStationMetrics::writtenWholeAndReadable() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrova.prom"));
    // A file already at the path makes writeTo() replace content, not just create a file.
    QVERIFY(writeFile(path, "old"));
    const StationMetrics metrics = sampleMetrics();
    QString error;
    QVERIFY2(metrics.writeTo(path, &error), qPrintable(error));
    QCOMPARE(readFile(path), metrics.text());
    // Readable by the collector, another user; nothing else left in the folder.
    QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther), QFile::ReadOther);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("kestrova.prom")});
}

void TestStationMetrics::unwritableFolderFails() {
    QTemporaryDir dir;
    // The subfolder is never created, so writing fails for any user, even one whom permissions do
    // not stop.
    const QString path = dir.filePath(QStringLiteral("missing/kestrova.prom"));
    QString error;
    QVERIFY(!StationMetrics().writeTo(path, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestStationMetrics)
#include "tst_stationmetrics.moc"
