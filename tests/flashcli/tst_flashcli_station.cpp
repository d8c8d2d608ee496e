// SPDX-License-Identifier: MIT
// kestrova-flash station, checked from outside (exit status, stdout, stderr, the log), against
// simulated units in station mode in the test's own event loop.
#include "clirunner.h"
#include "fixtures/portmaptext.h"
#include "mappedunits.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(UnitSimFault)

namespace {

const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");
const QByteArray LogAll = "[Options]\r\nLogOption=&All\r\n";

int logEntryCount() {
    int count = 0;
    for (const QString& line :
         QString::fromUtf8(readFileOrEmpty(logPath())).split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QLatin1String("Port: ")))
            ++count;
    }
    return count;
}

// "COM1 unit 2" -> the exit status of that unit's line, from the plain lines.
QMap<QString, int> unitLines(const CliResult& result, QStringList* order = nullptr) {
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (COM\\d+ unit \\d+) "
                       "(succeeded|failed with status (\\d)), \\d\\d:\\d\\d: .+$"));
    QMap<QString, int> units;
    for (const QString& text : result.lines) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        units.insert(match.captured(1),
                     match.captured(3).isEmpty() ? 0 : match.captured(3).toInt());
        if (order)
            order->append(match.captured(1));
    }
    return units;
}

QList<QJsonObject> jsonObjects(const CliResult& result) {
    QList<QJsonObject> objects;
    for (const QString& line : result.lines)
        objects.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return objects;
}

} // namespace

class TestFlashCliStation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void usageErrors_data();
    void usageErrors();
    void imageFailsItsCheck();
    void countOnEachPort_data();
    void countOnEachPort();
    void firstFailureDecides();
    void twoStageSignal_data();
    void twoStageSignal();
    void statusLinesOnTerminal();
    void failedUnitIsReplaced_data();
    void failedUnitIsReplaced();

private:
    bool startUnits(const QList<UnitSimConfig>& configs);
    QString writeImage(const QByteArray& bytes);

    QTemporaryDir dir;
    std::vector<std::unique_ptr<UnitSim>> units;
};

void TestFlashCliStation::init() {
    QVERIFY(dir.isValid());
    units.clear();
    QFile::remove(logPath());
    QVERIFY(writeSettingsFile(portMapText({})));
}

// One simulated unit in station mode per configuration, mapped to COM1, COM2, ...
bool TestFlashCliStation::startUnits(const QList<UnitSimConfig>& configs) {
    return startMappedUnits(units, configs, LogAll);
}

QString TestFlashCliStation::writeImage(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("Image.bin"));
    return ImageBuilder::writeFile(path, bytes) ? path : QString();
}

void TestFlashCliStation::usageErrors_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("no port") << QStringList{};
    QTest::newRow("count 0") << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),
                                            QStringLiteral("--count"), QStringLiteral("0")};
    QTest::newRow("count not a number")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--count"),
                       QStringLiteral("3x")};
    QTest::newRow("same port twice")
        << QStringList{QStringLiteral("--ports"), QStringLiteral("COM1,1")};
}

void TestFlashCliStation::usageErrors() {
    QFETCH(QStringList, options);
    QVERIFY(startUnits({UnitSimConfig{}}));
    const QString image = writeImage(ImageBuilder::family1Image());
    const CliResult result =
        CliRunner().run(QStringList{QStringLiteral("station"), image} + options);
    QVERIFY2(result.exitCode == 64, qPrintable(dump(result)));
    QVERIFY(result.err.contains("Usage: kestrova-flash"));
    QVERIFY(result.lines.isEmpty());
    QVERIFY(units.front()->received().isEmpty());
}

// An image that would fail on every unit ends the station before a port is opened.
void TestFlashCliStation::imageFailsItsCheck() {
    QVERIFY(startUnits({UnitSimConfig{}}));
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    const CliResult result = CliRunner().run(
        {QStringLiteral("station"), missing, QStringLiteral("--port"), QStringLiteral("COM1")});
    QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
    QVERIFY2(result.err.contains("kestrova-flash: Error: Cannot access to " + missing.toUtf8()),
             qPrintable(dump(result)));
    QVERIFY(units.front()->received().isEmpty());
}

// Two ports, three units each: each port goes on past a faulty unit, and the exit status is
// that unit's.
void TestFlashCliStation::countOnEachPort_data() {
    QTest::addColumn<QList<UnitSimFault>>("secondPortFaults");
    QTest::addColumn<bool>("events");
    QTest::addColumn<int>("status");
    const UnitSimFault failing{UnitSimFault::Kind::FailAt, 5};
    QTest::newRow("all succeed") << QList<UnitSimFault>{} << false << 0;
    QTest::newRow("one faulty unit")
        << QList<UnitSimFault>{UnitSimFault{}, failing, UnitSimFault{}} << false << 2;
    QTest::newRow("one faulty unit, events")
        << QList<UnitSimFault>{UnitSimFault{}, failing, UnitSimFault{}} << true << 2;
}

void TestFlashCliStation::countOnEachPort() {
    QFETCH(QList<UnitSimFault>, secondPortFaults);
    QFETCH(bool, events);
    QFETCH(int, status);
    UnitSimConfig first;
    first.station = true;
    first.swapMs = 30;
    first.failedSwapMs = 1000; // beyond the silence a failed unit's port waits for
    UnitSimConfig second = first;
    second.unitFaults = secondPortFaults;
    QVERIFY(startUnits({first, second}));
    const QByteArray image = ImageBuilder::family1Image(65536, 6);
    QStringList arguments{QStringLiteral("station"), writeImage(image),
                          QStringLiteral("--port"),  QStringLiteral("COM1"),
                          QStringLiteral("--port"),  QStringLiteral("COM2"),
                          QStringLiteral("--count"), QStringLiteral("3")};
    if (events)
        arguments << QStringLiteral("--events");
    const CliResult result = CliRunner().run(arguments);
    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));

    QMap<QString, int> expected;
    for (int port = 1; port <= 2; ++port) {
        for (int unit = 1; unit <= 3; ++unit) {
            const bool faulty =
                port == 2 && secondPortFaults.value(unit - 1).kind != UnitSimFault::Kind::None;
            expected.insert(QStringLiteral("COM%1 unit %2").arg(port).arg(unit), faulty ? 2 : 0);
        }
    }
    if (events) {
        // Every object names its port and unit; each unit is waited for, then has one result.
        QMap<QString, int> results;
        QMap<QString, QList<int>> waits;
        QMap<QString, QList<int>> replacements;
        for (const QJsonObject& event : jsonObjects(result)) {
            const QString port = event.value(QStringLiteral("port")).toString();
            const int unit = event.value(QStringLiteral("unit")).toInt(-1);
            QVERIFY2(port.startsWith(QLatin1String("COM")) && unit >= 1, qPrintable(dump(result)));
            const QString kind = event.value(QStringLiteral("event")).toString();
            if (kind == QLatin1String("waiting")) {
                if (event.value(QStringLiteral("replace")).toBool())
                    replacements[port].append(unit);
                else
                    waits[port].append(unit);
                QVERIFY(!event.contains(QStringLiteral("replace")) ||
                        event.value(QStringLiteral("replace")) == QJsonValue(true));
            }
            if (kind == QLatin1String("result"))
                results.insert(QStringLiteral("%1 unit %2").arg(port).arg(unit),
                               event.value(QStringLiteral("status")).toInt(-1));
        }
        QCOMPARE(results, expected);
        QCOMPARE(waits.value(QStringLiteral("COM1")), (QList<int>{1, 2, 3}));
        QCOMPARE(waits.value(QStringLiteral("COM2")), (QList<int>{1, 2, 3}));
        // The faulty unit is waited for to go before the next is waited for.
        QCOMPARE(replacements.value(QStringLiteral("COM1")), QList<int>{});
        QCOMPARE(replacements.value(QStringLiteral("COM2")),
                 status == 0 ? QList<int>{} : QList<int>{2});
        QVERIFY2(result.err.contains(status == 0 ? "6 units: 6 passed, 0 failed."
                                                 : "6 units: 5 passed, 1 failed."),
                 qPrintable(dump(result)));
    } else {
        QStringList order;
        QCOMPARE(unitLines(result, &order), expected);
        // Each port's units in their own order.
        QVERIFY(order.indexOf(QStringLiteral("COM2 unit 1")) <
                order.indexOf(QStringLiteral("COM2 unit 2")));
        QVERIFY(order.indexOf(QStringLiteral("COM2 unit 2")) <
                order.indexOf(QStringLiteral("COM2 unit 3")));
        QVERIFY(result.lines.contains(QStringLiteral("Summary:")));
        QVERIFY(result.lines.contains(
            QStringLiteral("  COM1 (%1): 3 units, 3 passed, 0 failed").arg(units[0]->slavePath())));
        QCOMPARE(result.lines.last(), status == 0 ? QStringLiteral("6 units: 6 passed, 0 failed.")
                                                  : QStringLiteral("6 units: 5 passed, 1 failed."));
        QVERIFY(result.err.isEmpty()); // no status lines when stderr is no terminal
    }
    // The unit side: three units on each port, the faulty one struck.
    for (const auto& sim : units) {
        QTRY_COMPARE(sim->unitRecords().size(), 3);
        for (const UnitSimRecord& record : sim->unitRecords()) {
            if (!record.faultStruck)
                QCOMPARE(record.written, qint64(image.size()));
        }
    }
    QCOMPARE(logEntryCount(), 6);
}

// The exit status is that of the first unit that did not succeed, in the order the units
// finished, whatever fails after it.
void TestFlashCliStation::firstFailureDecides() {
    UnitSimConfig config;
    config.station = true;
    config.swapMs = 30;
    config.failedSwapMs = 1000;
    config.stationIds = {0x7B, 0x22, 0x7B}; // unit 2 cannot take a 1 MiB image
    config.unitFaults = {UnitSimFault{}, UnitSimFault{},
                         UnitSimFault{UnitSimFault::Kind::FailAt, 5}};
    QVERIFY(startUnits({config}));
    const CliResult result = CliRunner().run({QStringLiteral("station"),
                                              writeImage(ImageBuilder::family1Image(1048576, 3)),
                                              QStringLiteral("--port"), QStringLiteral("COM1"),
                                              QStringLiteral("--count"), QStringLiteral("3")});
    QVERIFY2(result.exitCode == 3, qPrintable(dump(result)));
    const QMap<QString, int> expected{{QStringLiteral("COM1 unit 1"), 0},
                                      {QStringLiteral("COM1 unit 2"), 3},
                                      {QStringLiteral("COM1 unit 3"), 2}};
    QCOMPARE(unitLines(result), expected);
    QCOMPARE(result.lines.last(), QStringLiteral("3 units: 1 passed, 2 failed."));
}

// The first signal lets the unit being programmed finish and stops the port that waits; a
// second one cancels that unit, which is still told to reboot.
void TestFlashCliStation::twoStageSignal_data() {
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("status");
    QTest::newRow("one signal") << 1 << 0;
    QTest::newRow("two signals") << 2 << 4;
}

void TestFlashCliStation::twoStageSignal() {
    QFETCH(int, signalCount);
    QFETCH(int, status);
    UnitSimConfig slow;
    slow.station = true;
    slow.blockDelayMs = 8;
    UnitSimConfig silent = slow;
    silent.neverAnswer = true;
    QVERIFY(startUnits({slow, silent}));
    CliRunner runner;
    auto interrupt = [](QProcess& process) { ::kill(pid_t(process.processId()), SIGINT); };
    runner.onLine(QStringLiteral("\"port\":\"COM1\",\"unit\":1,\"block\":5,"), interrupt);
    if (signalCount == 2)
        runner.onLine(QStringLiteral("\"port\":\"COM1\",\"unit\":1,\"block\":40,"), interrupt);
    const CliResult result = runner.run(
        {QStringLiteral("station"), writeImage(ImageBuilder::family1Image()),
         QStringLiteral("--ports"), QStringLiteral("COM1,COM2"), QStringLiteral("--events")},
        30000);
    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));

    QList<QJsonObject> results;
    for (const QJsonObject& event : jsonObjects(result)) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("result"))
            results.append(event);
    }
    QCOMPARE(results.size(), 1); // the unit being programmed; no new one
    QCOMPARE(results.first().value(QStringLiteral("port")).toString(), QStringLiteral("COM1"));
    QCOMPARE(results.first().value(QStringLiteral("status")).toInt(-1), status);
    QCOMPARE(results.first().value(QStringLiteral("text")).toString(),
             signalCount == 1 ? QStringLiteral("Programming was completed successfully.")
                              : QStringLiteral("Programming was canceled."));
    // A canceled unit is counted as canceled, never as a failure.
    QCOMPARE(results.first().value(QStringLiteral("outcome")).toString(),
             signalCount == 1 ? QStringLiteral("succeeded") : QStringLiteral("canceled"));
    const QByteArray counts =
        signalCount == 1 ? "1 passed, 0 failed" : "0 passed, 0 failed, 1 canceled";
    QVERIFY2(result.err.contains("  COM1 (" + units[0]->slavePath().toUtf8() + "): 1 unit, " +
                                 counts + "\n"),
             qPrintable(dump(result)));
    QVERIFY2(result.err.contains("\n1 unit: " + counts + ".\n"), qPrintable(dump(result)));
    QVERIFY2(result.err.contains("kestrova-flash: stopping: "), qPrintable(dump(result)));
    QCOMPARE(result.err.contains("kestrova-flash: cancelling "), signalCount == 2);
    QVERIFY(result.err.contains("  COM2 (" + units[1]->slavePath().toUtf8() + "): 0 units"));
    for (const auto& sim : units)
        QTRY_VERIFY(sim->received().endsWith(Reboot));
    QCOMPARE(logEntryCount(), 1);
}

// On a terminal, one status line per port on stderr, redrawn in place; stdout keeps its lines.
void TestFlashCliStation::statusLinesOnTerminal() {
    TerminalCapture terminal;
    QVERIFY(terminal.isOpen());
    UnitSimConfig slow;
    slow.station = true;
    slow.swapMs = 400;
    slow.blockDelayMs = 2;
    UnitSimConfig silent = slow;
    silent.neverAnswer = true;
    QVERIFY(startUnits({slow, silent}));
    CliRunner runner;
    runner.setChildSetup(terminal.asStderr());
    // COM2 never gets a unit: the signal after COM1's second unit ends the station.
    runner.onLine(QStringLiteral("COM1 unit 2 "),
                  [](QProcess& process) { ::kill(pid_t(process.processId()), SIGTERM); });
    const CliResult result =
        runner.run({QStringLiteral("station"), writeImage(ImageBuilder::family1Image()),
                    QStringLiteral("--ports"), QStringLiteral("COM1,COM2")});
    terminal.finish();
    const QByteArray shown = terminal.shown();

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QCOMPARE(unitLines(result).size(), 2);
    for (const QString& line : result.lines)
        QVERIFY2(!line.contains(QLatin1Char('\x1b')), qPrintable(line));
    QVERIFY2(shown.contains("COM1  programming unit 1  ["), shown.constData());
    QVERIFY(shown.contains("COM1  waiting for unit 2  passed 1  failed 0"));
    QVERIFY(shown.contains("COM2  waiting for unit 1  passed 0  failed 0"));
    QVERIFY(shown.contains("\x1b[2A\r"));
    QVERIFY(shown.endsWith("\x1b[2A\r\x1b[J")); // removed before the summary
}

// A unit that failed and answers again at once is not a new unit: it is told once, the port
// says that it is to be replaced (an event, the status line) and takes the next unit only once
// its line has fallen silent.
void TestFlashCliStation::failedUnitIsReplaced_data() {
    QTest::addColumn<bool>("events");
    QTest::newRow("plain, status line on a terminal") << false;
    QTest::newRow("events") << true;
}

void TestFlashCliStation::failedUnitIsReplaced() {
    QFETCH(bool, events);
    // Not a station unit: after its reboot request it is in its loader again at once.
    UnitSimConfig failing;
    failing.failAtBlock = 5;
    QVERIFY(startUnits({failing}));
    UnitSim& sim = *units.front();
    TerminalCapture terminal;
    QVERIFY(terminal.isOpen());
    CliRunner runner;
    if (!events)
        runner.setChildSetup(terminal.asStderr());
    int programmedWhileReplaced = -1;
    const QByteArray modeSelection = QByteArray::fromHex("FFAA0AF5");
    // The unit goes a while after the port began to wait for that, with many polls between.
    runner.onLine(events ? QStringLiteral("{\"event\":\"waiting\",\"port\":\"COM1\",\"unit\":1,"
                                          "\"replace\":true}")
                         : QStringLiteral("COM1 unit 1 failed with status 2"),
                  [&](QProcess&) {
                      QTimer::singleShot(1500, this, [&] {
                          programmedWhileReplaced = int(sim.requests().count(modeSelection));
                          UnitSimConfig gone = sim.config();
                          gone.neverAnswer = true;
                          sim.setConfig(gone);
                          // A new unit, once the port waits for it.
                          QTimer::singleShot(1000, this, [&] {
                              UnitSimConfig good = sim.config();
                              good.neverAnswer = false;
                              good.failAtBlock = -1;
                              sim.setConfig(good);
                          });
                      });
                  });
    QStringList arguments{QStringLiteral("station"), writeImage(ImageBuilder::family1Image()),
                          QStringLiteral("--port"),  QStringLiteral("COM1"),
                          QStringLiteral("--count"), QStringLiteral("2")};
    if (events)
        arguments << QStringLiteral("--events");
    const CliResult result = runner.run(arguments, 30000);
    terminal.finish();
    const QByteArray shown = terminal.shown();

    QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));
    QCOMPARE(programmedWhileReplaced, 1); // answered for 1.5 s, and was left alone
    QCOMPARE(int(sim.requests().count(modeSelection)), 2);
    if (events) {
        // Unit 1 fails once; its port waits for it to be replaced, then for unit 2.
        QStringList sequence;
        for (const QJsonObject& event : jsonObjects(result)) {
            const QString kind = event.value(QStringLiteral("event")).toString();
            if (kind != QLatin1String("waiting") && kind != QLatin1String("result"))
                continue;
            QString entry = kind + QLatin1Char(' ') +
                            QString::number(event.value(QStringLiteral("unit")).toInt());
            if (event.contains(QStringLiteral("replace")))
                entry += QStringLiteral(" replace");
            if (kind == QLatin1String("result"))
                entry += QLatin1Char(' ') + event.value(QStringLiteral("outcome")).toString();
            sequence << entry;
        }
        QCOMPARE(sequence,
                 (QStringList{QStringLiteral("waiting 1"), QStringLiteral("result 1 failed"),
                              QStringLiteral("waiting 1 replace"), QStringLiteral("waiting 2"),
                              QStringLiteral("result 2 succeeded")}));
        QVERIFY2(result.err.contains("\n2 units: 1 passed, 1 failed.\n"), qPrintable(dump(result)));
    } else {
        const QMap<QString, int> expected{{QStringLiteral("COM1 unit 1"), 2},
                                          {QStringLiteral("COM1 unit 2"), 0}};
        QCOMPARE(unitLines(result), expected);
        QCOMPARE(result.lines.last(), QStringLiteral("2 units: 1 passed, 1 failed."));
        QVERIFY2(shown.contains("COM1  Unit 1 failed: replace it.  passed 0  failed 1"),
                 shown.constData());
        QVERIFY(shown.contains("COM1  waiting for unit 2  passed 0  failed 1"));
    }
    QCOMPARE(logEntryCount(), 2);
}

QTEST_GUILESS_MAIN(TestFlashCliStation)
#include "tst_flashcli_station.moc"
