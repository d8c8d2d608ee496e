// SPDX-License-Identifier: MIT
// What the bench makes of its rows for the operator and for other programs: the batch's
// outcome line, its progress, the results as tab-separated text and CSV, and a row's detail.
#include "runner/batchsummary.h"
#include "runner/resulttable.h"
#include "runner/rowdetail.h"

#include <QTest>

namespace {

const QString Done = QStringLiteral("Programming was completed successfully.");
const QString Failed = QStringLiteral("Transmitting error.");
const QString Canceled = QStringLiteral("Programming was canceled.");

UnitOutcome outcomeOf(char kind) {
    switch (kind) {
    case 'p':
        return UnitOutcome::success(RunStage::Programming, Done);
    case 'c':
        return UnitOutcome::cancel(RunStage::Programming, Canceled);
    default:
        return UnitOutcome::failure(RunStage::Programming, FailureCause::TransmitError, Failed);
    }
}

// A row of port COM<number> that ran the units `kinds` ("p" passed, "f" failed, "c" canceled).
UnitRow rowOf(int number, const QString& kinds, bool station = false) {
    UnitRow row;
    row.port.label = QStringLiteral("COM%1").arg(number);
    row.port.device = QStringLiteral("/dev/pts/%1").arg(number);
    row.port.number = number;
    row.inRun = true;
    row.station = station;
    row.done = !kinds.isEmpty();
    int sequence = 0;
    for (const QChar kind : kinds) {
        UnitResult result;
        result.outcome = outcomeOf(kind.toLatin1());
        result.elapsedMs = 41300;
        result.lineSpeed = 115200;
        result.startedAt = QDateTime(QDate(2027, 1, 5), QTime(3, 56, 16), Qt::UTC);
        result.finishedAt = result.startedAt.addMSecs(result.elapsedMs);
        row.units << UnitEntry{++sequence, result};
        row.counts.add(result.outcome);
        row.outcome = result.outcome;
        row.outcomeSequence = sequence;
    }
    return row;
}

QStringList texts(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* text : list)
        result << QString::fromLatin1(text);
    return result;
}

QList<UnitRow> rowsOf(const QStringList& kinds, bool station = false) {
    QList<UnitRow> rows;
    for (int i = 0; i < int(kinds.size()); ++i)
        rows << rowOf(i + 1, kinds[i], station);
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(OutcomeKind)

class TestBatchResults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The line that tells a batch's end across the room: every unit that did not succeed by
    // its port (a station's by its port and number), at most MaxNamesShown of them.
    void outcome_data() {
        QTest::addColumn<QStringList>("units"); // each row's units
        QTest::addColumn<bool>("station");
        QTest::addColumn<OutcomeKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("all succeeded") << QStringList(8, QStringLiteral("p")) << false
                                       << OutcomeKind::Succeeded << "All 8 units succeeded";
        QTest::newRow("one unit") << QStringList{QStringLiteral("p")} << false
                                  << OutcomeKind::Succeeded << "The unit succeeded";
        QTest::newRow("two failed") << texts({"p", "p", "f", "p", "p", "p", "f", "p"}) << false
                                    << OutcomeKind::Failed << "2 of 8 units failed: COM3, COM7";
        QTest::newRow("failed and canceled")
            << texts({"f", "p", "c", "p"}) << false << OutcomeKind::Failed
            << "1 of 4 units failed: COM1; 1 canceled: COM3";
        QTest::newRow("one canceled") << texts({"p", "p", "p", "c", "p", "p", "p", "p"}) << false
                                      << OutcomeKind::Canceled << "1 of 8 units canceled: COM4";
        QTest::newRow("all canceled") << QStringList(3, QStringLiteral("c")) << false
                                      << OutcomeKind::Canceled << "All 3 units canceled";
        QTest::newRow("many failed")
            << QStringList(12, QStringLiteral("f")) << false << OutcomeKind::Failed
            << "12 of 12 units failed: COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8 and 4 more";
        QTest::newRow("station") << texts({"ppp", "pfp"}) << true << OutcomeKind::Failed
                                 << "Stopped: 1 of 6 units failed: COM2 unit 2";
        QTest::newRow("station, all succeeded")
            << texts({"pp", "pp"}) << true << OutcomeKind::Succeeded
            << "Stopped: all 4 units succeeded";
        QTest::newRow("station without a unit") << texts({"", ""}) << true << OutcomeKind::Canceled
                                                << "Stopped: no unit was programmed";
    }
    void outcome() {
        QFETCH(QStringList, units);
        QFETCH(bool, station);
        const BatchSummary::Outcome got = BatchSummary::outcome(rowsOf(units, station), station);
        QTEST(got.kind, "kind");
        QTEST(got.text, "text");
    }

    // How far a batch of one unit per port has come, with a verification as its second half;
    // the longest time left of the transfers, once every one has an estimate.
    void progress() {
        QList<UnitRow> rows = rowsOf({QStringLiteral("p"), QString(), QString(), QString()});
        rows[1].transfer = UnitRow::Transfer::Programming;
        rows[1].bar = UnitRow::Bar::Drawn;
        rows[1].barValue = 50;
        rows[1].remainingMs = 20000;
        rows[2].powerCycle = true;
        rows[3].transfer = UnitRow::Transfer::Reading;
        rows[3].bar = UnitRow::Bar::Drawn;
        rows[3].barValue = 50;
        rows[3].remainingMs = 5000;
        QCOMPARE(BatchSummary::progress(rows, true), (1 + 0.25 + 0.5 + 0.75) / 4);
        QCOMPARE(BatchSummary::remainingMs(rows), 20000);
        QCOMPARE(BatchSummary::remainingText(20000), QStringLiteral("about 00:20 left"));
        rows[3].remainingMs = -1;
        QCOMPARE(BatchSummary::remainingMs(rows), -1);
        QCOMPARE(BatchSummary::progress({}, false), -1.0);
        // A transfer whose blocks stopped is named in the head.
        QVERIFY(BatchSummary::silentText(rows).isEmpty());
        rows[1].silent = true;
        rows[1].silentMs = 6400;
        QCOMPARE(BatchSummary::silentText(rows), QStringLiteral("no answer from COM2 for 6 s"));
        BatchCounts counts;
        counts.passed = 3;
        counts.failed = 1;
        counts.running = 4;
        QCOMPARE(BatchSummary::countsLine(counts, 2),
                 QStringLiteral("3 passed, 1 failed, 0 canceled, 4 running, 0 waiting, 2 wait "
                                "for their power cycle"));
    }

    // One line per unit; a tab or a line break in a field is a blank in the tab-separated
    // copy and is quoted in the CSV, as RFC 4180 has it.
    void results() {
        QList<UnitRow> rows = rowsOf({QStringLiteral("p"), QStringLiteral("f"), QString()});
        rows[0].units[0].result.unitId = 0x7B;
        rows[1].units[0].result.outcome.text = QStringLiteral("Failed,\tthen \"lost\"\r\nagain");
        rows[1].units[0].result.lineSpeed = 0;
        rows[2].inRun = false; // not in the run: no line
        const QList<QStringList> lines =
            ResultTable::lines(rows, QStringLiteral("/media/usb/fw 1.bin"), QStringLiteral("3A7A"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0],
                 texts({"COM1", "/dev/pts/1", "1", "0x7B", "Succeeded", "programming",
                        "Programming was completed successfully.", "2027-01-05T03:56:16Z",
                        "2027-01-05T03:56:57Z", "41.3", "115200", "/media/usb/fw 1.bin", "3A7A"}));

        const QStringList copied =
            ResultTable::tabSeparated(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 3);
        QCOMPARE(copied[0], ResultTable::headings().join(QLatin1Char('\t')));
        QCOMPARE(copied[2].split(QLatin1Char('\t')).at(6),
                 QStringLiteral("Failed, then \"lost\"  again"));
        QCOMPARE(copied[2].split(QLatin1Char('\t')).size(), 13);

        const QString csv = ResultTable::csv(lines);
        QVERIFY(csv.startsWith(QStringLiteral("Port,Device,Unit,Identification,Outcome,Stage,"
                                              "Reason,Start,End,Elapsed,Speed,Image path,"
                                              "Checksum\r\n")));
        QVERIFY(csv.endsWith(QStringLiteral("\r\n")));
        QVERIFY2(csv.contains(QStringLiteral(
                     ",programming,\"Failed, then \"\"lost\"\"\r\nagain\",2027-01-05T03:56:16Z,")),
                 qPrintable(csv));
        QCOMPARE(csv.count(QStringLiteral("\r\n")), 4); // three lines, one break in a field
    }

    // A row's detail tells its state and outcome whole, and its port's units, the latest
    // first, with their outcome, end, time and reason.
    void detail() {
        UnitRow row = rowOf(3, QStringLiteral("pf"), true);
        row.state = UnitRowModel::waitingText(3) + QStringLiteral(" Unit 2: ") + Failed;
        row.units[1].result.lostReason =
            QStringLiteral("COM3 (rfc2217://bench-7:2217) failed: the device server closed the "
                           "connection.");
        row.unitId = 0x22;
        row.lineSpeed = 115200;
        row.elapsedMs = 14000;
        const QStringList lines = rowDetailText(row).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("COM3 (/dev/pts/3)"));
        QCOMPARE(lines.value(1), QStringLiteral("State: ") + row.state);
        QCOMPARE(lines.value(2), QStringLiteral("Outcome: Failed: ") + Failed + QLatin1Char(' ') +
                                     row.units[1].result.lostReason);
        QCOMPARE(lines.value(3),
                 QStringLiteral("Unit ID: 0x22, speed: 115200 bit/s, elapsed: 00:14"));
        QCOMPARE(lines.value(4), QStringLiteral("Units: 1 passed, 1 failed"));
        QVERIFY2(lines.value(5).startsWith(QStringLiteral("Unit 2: Failed at ")),
                 qPrintable(lines.value(5)));
        QVERIFY(lines.value(5).endsWith(QStringLiteral(" after 00:41. ") + Failed +
                                        QLatin1Char(' ') + row.units[1].result.lostReason));
        QVERIFY(lines.value(6).startsWith(QStringLiteral("Unit 1: Succeeded at ")));
        QCOMPARE(lines.size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestBatchResults)
#include "tst_batchresults.moc"
