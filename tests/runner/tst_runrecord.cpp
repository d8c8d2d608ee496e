// SPDX-License-Identifier: MIT
// The activity log entry a run leaves, built from the run's events: which lines it has and
// what its status line says, for each way a programming and its verification can end.
#include "activitylog/activitylog.h"
#include "engine/flashmessages.h"
#include "fixtures/portmaptext.h"
#include "imageinfo/verification.h"
#include "runner/runrecord.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Done = FlashMessages::ProgrammingDoneText;
const QString Elapsed = QStringLiteral("Elapsed time: 00:04");
const QString Different = QStringLiteral("Verifying error: 2 bytes are different.");
const QString ReadBackBroke = QStringLiteral("Verifying error: Transmitting error.");

// The events of a run, one a step: "m TEXT" a message, "p BLOCK/TOTAL" a progress, "t TEXT" a
// timing, "bv" the read-back begins, "same TEXT" / "differ TEXT" it was compared with that
// result, "broke TEXT" it broke off with that failure, "canceled" it was canceled, "ev" it is
// over, "lost TEXT" the line was lost, "f" the run is over.
void play(RunRecord& record, const QStringList& steps) {
    for (const QString& step : steps) {
        const QString word = step.section(QLatin1Char(' '), 0, 0);
        const QString rest = step.section(QLatin1Char(' '), 1);
        if (word == QLatin1String("m"))
            record.message(rest);
        else if (word == QLatin1String("p"))
            record.progress(rest.section(QLatin1Char('/'), 0, 0).toInt(),
                            rest.section(QLatin1Char('/'), 1).toInt());
        else if (word == QLatin1String("t"))
            record.timing(rest);
        else if (word == QLatin1String("bv"))
            record.beginVerify();
        else if (word == QLatin1String("same") || word == QLatin1String("differ"))
            record.verifyCompared(rest, word == QLatin1String("same"));
        else if (word == QLatin1String("broke"))
            record.verifyFailed(rest);
        else if (word == QLatin1String("canceled"))
            record.verifyCanceled();
        else if (word == QLatin1String("ev"))
            record.endVerify();
        else if (word == QLatin1String("lost"))
            record.lineLost(rest);
        else if (word == QLatin1String("f"))
            record.finish(UnitOutcome());
        else
            QFAIL(qPrintable(step));
    }
}

QStringList programmed() {
    return {QStringLiteral("m Opening image.bin..."),
            QStringLiteral("m Start time: Thursday, 07/22/2004, 03:15:42 PM."),
            QStringLiteral("m Getting ready to start programming..."),
            QStringLiteral("p 0/256"),
            QStringLiteral("p 256/256"),
            QStringLiteral("m ") + Done,
            QStringLiteral("t ") + Elapsed};
}

QStringList readBack() {
    return {QStringLiteral("bv"), QStringLiteral("m Getting ready to upload data..."),
            QStringLiteral("p 0/256"), QStringLiteral("p 120/256")};
}

// The lines of an entry from the status line on, each cut to its key ("Status", "Port", ...),
// the values of the status and verification lines aside.
QStringList keysOf(const QStringList& entry) {
    QStringList keys;
    for (const QString& line : entry.mid(2))
        keys << line.section(QLatin1Char(':'), 0, 0);
    return keys;
}

} // namespace

class TestRunRecord : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString image;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        image = dir.filePath(QStringLiteral("image.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image(65536, 4)));
    }
    void init() {
        QVERIFY(writeSettingsFile(portMapText({}) + "[Options]\r\nLogOption=&All\r\n"));
        QFile::remove(ActivityLog::logPath());
    }

    void entry_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("verification"); // the Verification line's value
        QTest::addColumn<QStringList>("keys");     // the lines after "Flashed:"; none: no entry
        const QStringList full{QStringLiteral("Elapsed time"), QStringLiteral("Status"),
                               QStringLiteral("Port"),         QStringLiteral("File Information"),
                               QStringLiteral("Checksum"),     QStringLiteral("Version"),
                               QStringLiteral("Date Stamp"),   QStringLiteral("Language"),
                               QStringLiteral("Size")};
        const QStringList summary{QStringLiteral("Status"), QStringLiteral("Port")};
        const QString none;

        QTest::newRow("programmed")
            << programmed() + QStringList{QStringLiteral("f")} << Done << none << full;
        QTest::newRow("verified") << programmed() + readBack() +
                                         QStringList{QStringLiteral("same ") +
                                                         Verification::SuccessText,
                                                     QStringLiteral("ev"), QStringLiteral("f")}
                                  << Done << Verification::SuccessText
                                  << full + QStringList{QStringLiteral("Verification")};
        // A check that fails is the entry's status: no line of a successful run follows.
        QTest::newRow("differences") << programmed() + readBack() +
                                            QStringList{QStringLiteral("differ ") + Different,
                                                        QStringLiteral("ev"), QStringLiteral("f")}
                                     << Different << none << summary;
        QTest::newRow("read-back broke off")
            << programmed() + readBack() +
                   QStringList{QStringLiteral("m Transmitting error."),
                               QStringLiteral("broke ") + ReadBackBroke, QStringLiteral("ev"),
                               QStringLiteral("f")}
            << ReadBackBroke << none << summary;
        QTest::newRow("read-back broke off, line lost")
            << programmed() + readBack() +
                   QStringList{QStringLiteral("m Transmitting error."),
                               QStringLiteral("broke ") + ReadBackBroke, QStringLiteral("ev"),
                               QStringLiteral("lost COM3 (rfc2217://x:1) failed: gone."),
                               QStringLiteral("f")}
            << ReadBackBroke << none
            << QStringList{QStringLiteral("Status"), QStringLiteral("COM3 (rfc2217"),
                           QStringLiteral("Port")};
        // A cancel of the verification leaves the programming's success and says so.
        QTest::newRow("read-back canceled")
            << programmed() + readBack() +
                   QStringList{QStringLiteral("m Uploading was canceled."),
                               QStringLiteral("canceled"), QStringLiteral("ev"),
                               QStringLiteral("f")}
            << Done << Verification::CanceledText
            << full + QStringList{QStringLiteral("Verification")};
        QTest::newRow("canceled before the read-back")
            << programmed() + QStringList{QStringLiteral("bv"), QStringLiteral("canceled"),
                                          QStringLiteral("ev"), QStringLiteral("f")}
            << Done << Verification::CanceledText
            << full + QStringList{QStringLiteral("Verification")};
        QTest::newRow("transmitting error")
            << QStringList{QStringLiteral("m Start time: x."), QStringLiteral("p 0/256"),
                           QStringLiteral("p 40/256"), QStringLiteral("m Transmitting error."),
                           QStringLiteral("f")}
            << "Transmitting error." << none << summary;
        // A run that never reached the unit leaves no entry.
        QTest::newRow("no answer")
            << QStringList{QStringLiteral("m Opening image.bin..."),
                           QStringLiteral("m No response from the unit."), QStringLiteral("f")}
            << "No response from the unit." << none << QStringList{};
    }
    void entry() {
        QFETCH(QStringList, steps);
        QFETCH(QString, status);
        QFETCH(QString, verification);
        QFETCH(QStringList, keys);
        RunRecord record(Operation::Download, image);
        play(record, steps);
        QCOMPARE(record.statusText(), status);
        record.writeLog(QStringLiteral("COM3"));

        const QList<QStringList> entries = logEntries(ActivityLog::logPath());
        if (keys.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        const QStringList& entry = entries.first();
        QCOMPARE(entry.value(0), image);
        QVERIFY(entry.value(1).startsWith(QLatin1String("Flashed: ")));
        QCOMPARE(logField(entry, QStringLiteral("Status")), status);
        QCOMPARE(logField(entry, QStringLiteral("Verification")), verification);
        QCOMPARE(logField(entry, QStringLiteral("Port")), QStringLiteral("COM3"));
        QCOMPARE(keysOf(entry), keys);
    }
};

QTEST_GUILESS_MAIN(TestRunRecord)
#include "tst_runrecord.moc"
