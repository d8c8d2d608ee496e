// SPDX-License-Identifier: MIT
#include "clirunner.h"
#include "fixtures/portmaptext.h"
#include "mappedunits.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

// kestrova-flash with several units at once: each simulated unit on its own pseudo-terminal,
// all programmed by one process; checked from outside (exit status, stdout, the log file).
class TestFlashCliMulti : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    // Qt Test pairs a slot with the slot of the same name plus "_data": it fills a table first,
    // and the test then runs once per row and reads its row through QFETCH. Column names and types
    // there must match the QFETCH lines here, or the test stops at run time, not at compile time.
    void usageErrors_data();
    void usageErrors();
    void allSucceed_data();
    void allSucceed();
    void manyDevicePaths();
    void failuresStayApart_data();
    void failuresStayApart();
    void unitVanishes();
    void devicePathBesideAnUnmappedNumber();
    void cancelAll();
    void logOption_data();
    void logOption();
    void twoProcessesShareTheLog_data();
    void twoProcessesShareTheLog();
    void progressLinesOnTerminal();

private:
    // Starts one simulated unit per configuration and maps them to COM1, COM2, ...
    bool startUnits(const QList<UnitSimConfig>& configs, const QByteArray& extraSettings = {});
    QString writeImage(const QString& name, const QByteArray& bytes);
    // `first` is the COM number to begin with, so comArguments(4, 5) yields "--port COM5" up to
    // "--port COM8". That lets two processes take disjoint halves of one set of units.
    QStringList comArguments(int count, int first = 1) const;

    // One folder serves the whole run of the class, so files written by one row are still there
    // for the next.
    QTemporaryDir dir;
    // Where the units are mapped, units[i] is the unit behind COM(i+1), and the tests convert
    // between the two by that offset. The vector owns the simulators, so they stay alive until the
    // checks after the run have read their memory and received bytes.
    std::vector<std::unique_ptr<UnitSim>> units;
};

namespace {

// Compared with the end of what a unit received, so a check on it also demands that nothing was
// sent to the unit afterwards.
const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");
// Complete lines with their own section header, so it can be appended as it stands to the text
// that portMapText returns.
const QByteArray LogAll = "[Options]\r\nLogOption=&All\r\n";

// A line that is no JSON object gives an empty object here, not an error. Lookups on it then
// return defaults, which is why callers read the status with toInt(-1): a missing status must not
// pass for 0, the status of success.
QJsonObject parseEvent(const QString& line) {
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// The result events of an events run, by port, in the order they came.
QList<QJsonObject> resultEvents(const CliResult& result) {
    QList<QJsonObject> results;
    for (const QString& line : result.lines) {
        const QJsonObject event = parseEvent(line);
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("result"))
            results.append(event);
    }
    return results;
}

// Returns what one unit printed, without its label: "COM3: Erasing the chip..." becomes "Erasing
// the chip..." by dropping 4 + 2 characters. The colon in the prefix keeps COM1 from also
// collecting the lines of COM10. The summary lines start with two spaces and so are left out.
QStringList linesOf(const CliResult& result, const QString& label) {
    QStringList lines;
    for (const QString& line : result.lines) {
        if (line.startsWith(label + QStringLiteral(": ")))
            lines.append(line.mid(label.size() + 2));
    }
    return lines;
}

} // namespace

// Runs before each test and each data row, and a failure here keeps that test from running. A log
// left by an earlier row would spoil the entry counts and the checks that no log exists, so it is
// removed. The result of the removal is ignored because there may be no log yet. The settings go
// back to an empty port map, which drops the log option of the previous row too.
void TestFlashCliMulti::init() {
    QVERIFY(dir.isValid());
    units.clear();
    QFile::remove(logPath());
    QVERIFY(writeSettingsFile(portMapText({})));
}

bool TestFlashCliMulti::startUnits(const QList<UnitSimConfig>& configs,
                                   const QByteArray& extraSettings) {
    return startMappedUnits(units, configs, extraSettings);
}

QString TestFlashCliMulti::writeImage(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    // QVERIFY cannot be used here: on failure it returns without a value, and this function
    // returns a string. Ending the whole test program keeps a test from running on with a missing
    // image.
    if (!ImageBuilder::writeFile(path, bytes))
        qFatal("cannot write the image");
    return path;
}

QStringList TestFlashCliMulti::comArguments(int count, int first) const {
    QStringList arguments;
    for (int i = first; i < first + count; ++i)
        arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(i);
    return arguments;
}

// Each row must be refused as a whole before any port is used, even where some of its ports are
// good. The rows with duplicates name one port in two spellings, so comparing the arguments as
// plain text would not find most of them.
void TestFlashCliMulti::usageErrors_data() {
    QTest::addColumn<QStringList>("ports"); // "@1" stands for the device path of unit 1
    QTest::addColumn<QString>("command");
    QTest::newRow("same COM twice") << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),
                                                   QStringLiteral("--port"), QStringLiteral("COM1")}
                                    << QStringLiteral("download");
    QTest::newRow("COM1 and 1") << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),
                                               QStringLiteral("--port"), QStringLiteral("1")}
                                << QStringLiteral("download");
    // COM2 comes first and is no duplicate itself. The clash is between COM1 and the device that
    // the port map gives to COM1, so it shows up only once the number has been resolved to its
    // path.
    QTest::newRow("COM number and its device")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM2"),   QStringLiteral("--port"),
                       QStringLiteral("COM1"),   QStringLiteral("--port"), QStringLiteral("@1")}
        << QStringLiteral("download");
    // The two paths differ as text and meet in one device only when the symbolic link is followed.
    QTest::newRow("link to the device")
        << QStringList{QStringLiteral("--port"), QStringLiteral("@1"), QStringLiteral("--port"),
                       QStringLiteral("@link")}
        << QStringLiteral("download");
    QTest::newRow("short form repeats")
        << QStringList{QStringLiteral("--ports"), QStringLiteral("COM1,COM2,com1")}
        << QStringLiteral("download");
    // Both options feed one list of ports: the bare "2" in the short form repeats the COM2 given
    // by --port.
    QTest::newRow("short form and --port")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM2"), QStringLiteral("--ports"),
                       QStringLiteral("COM1,2")}
        << QStringLiteral("download");
    // Host names do not depend on case, so both arguments mean the same server and port.
    QTest::newRow("network port, host case")
        << QStringList{QStringLiteral("--port"), QStringLiteral("rfc2217://Bench-1:4000"),
                       QStringLiteral("--port"), QStringLiteral("rfc2217://bench-1:4000")}
        << QStringLiteral("download");
    QTest::newRow("empty name in list")
        << QStringList{QStringLiteral("--ports"), QStringLiteral("COM1,,COM2")}
        << QStringLiteral("download");
    QTest::newRow("one of them invalid")
        << QStringList{QStringLiteral("--ports"), QStringLiteral("COM1,COM17")}
        << QStringLiteral("download");
    QTest::newRow("speed not offered")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),   QStringLiteral("--port"),
                       QStringLiteral("COM2"),   QStringLiteral("--baud"), QStringLiteral("9600")}
        << QStringLiteral("download");
    // The loop includes 64, so it adds 65 ports, /dev/pts/1000 to /dev/pts/1064. That is one more
    // than manyDevicePaths runs with success. All the paths differ, so the row cannot be refused
    // for a duplicate instead.
    QStringList tooMany;
    for (int i = 0; i <= 64; ++i)
        tooMany << QStringLiteral("--port") << QStringLiteral("/dev/pts/%1").arg(1000 + i);
    QTest::newRow("65 ports") << tooMany << QStringLiteral("download");
    QTest::newRow("upload with two ports")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),   QStringLiteral("--port"),
                       QStringLiteral("COM2"),   QStringLiteral("--chip"), QStringLiteral("1")}
        << QStringLiteral("upload");
}

void TestFlashCliMulti::usageErrors() {
    QFETCH(QStringList, ports);
    QFETCH(QString, command);
    // Two working units and a log that is switched on give the checks at the end their meaning:
    // silence on the units and the missing log then come from the refusal, not from a setup in
    // which nothing could have happened.
    QVERIFY(startUnits({UnitSimConfig{}, UnitSimConfig{}}, LogAll));
    const QString link = dir.filePath(QStringLiteral("unit-link"));
    // QFile::link does not replace an existing file, and the link of the previous row is still in
    // the shared folder, pointing to the device of a unit that has since been destroyed.
    QFile::remove(link);
    QVERIFY(QFile::link(units[0]->slavePath(), link));
    // QFETCH made a local copy of the row, so the placeholders can be replaced in place. This has
    // to wait until now because the device path is known only once the unit has started, long
    // after the table was filled.
    for (QString& port : ports) {
        if (port == QLatin1String("@1"))
            port = units[0]->slavePath();
        else if (port == QLatin1String("@link"))
            port = link;
    }
    const QString image = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    const CliResult result = CliRunner().run(QStringList{command, image} + ports);
    QVERIFY2(result.exitCode == 64, qPrintable(dump(result)));
    QVERIFY(result.err.contains("Usage: kestrova-flash"));
    QVERIFY2(result.lines.isEmpty(), qPrintable(dump(result)));
    for (const auto& sim : units)
        QVERIFY(sim->received().isEmpty());
    QVERIFY(!QFile::exists(logPath()));
}

// 64 device paths, none of them mapped: every unit runs under a label of its own, talks to its
// own device and is programmed exactly once.
void TestFlashCliMulti::manyDevicePaths() {
    // The largest number of ports accepted: usageErrors expects 65 to be refused.
    constexpr int Count = 64;
    QStringList arguments{QStringLiteral("download")};
    const QByteArray image = ImageBuilder::family1Image(65536, 11);
    arguments << writeImage(QStringLiteral("Image.bin"), image);
    QMap<QString, int> unitOfPath;
    for (int i = 0; i < Count; ++i) {
        auto sim = std::make_unique<UnitSim>();
        QVERIFY(sim->start());
        arguments << QStringLiteral("--port") << sim->slavePath();
        unitOfPath.insert(sim->slavePath(), i);
        // The move leaves `sim` null, so its path has to be read before this. The vector keeps the
        // unit alive beyond the loop, for the run and the checks after it.
        units.push_back(std::move(sim));
    }
    // The units are started by hand and the map is written empty, because startUnits would map
    // them to COM numbers, and this test is about paths that have none.
    QVERIFY(writeSettingsFile(portMapText({}) + LogAll));
    const CliResult result = CliRunner().run(arguments, 120000);
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));

    // "COMn: Device PATH" names the device of each label, once.
    QMap<QString, QString> deviceOfLabel;
    const QRegularExpression deviceLine(QStringLiteral("^(COM\\d+): Device (.+)$"));
    for (const QString& line : result.lines) {
        const QRegularExpressionMatch match = deviceLine.match(line);
        if (!match.hasMatch())
            continue;
        // Checked before the insert, since QMap::insert would silently replace the device of a
        // label that is announced twice.
        QVERIFY2(!deviceOfLabel.contains(match.captured(1)), qPrintable(line));
        deviceOfLabel.insert(match.captured(1), match.captured(2));
    }
    // The two sizes together prove a one-to-one match. 64 labels with only 63 distinct devices
    // would mean that two labels ran on the same unit.
    QCOMPARE(deviceOfLabel.size(), Count);
    QCOMPARE(QSet<QString>(deviceOfLabel.cbegin(), deviceOfLabel.cend()).size(), Count);
    for (auto it = deviceOfLabel.cbegin(); it != deviceOfLabel.cend(); ++it) {
        QVERIFY(unitOfPath.contains(it.value()));
        const QStringList lines = linesOf(result, it.key());
        QVERIFY2(lines.contains(QStringLiteral("Waiting for response from the unit on ") +
                                it.key() + QStringLiteral("...")),
                 qPrintable(it.key()));
        QCOMPARE(lines.count(QStringLiteral("Programming was completed successfully.")), 1);
        // The summary must hold exactly one line for this label. The space after the label keeps
        // COM1 from matching the line of COM10.
        QCOMPARE(result.lines
                     .filter(QRegularExpression(QStringLiteral("^  ") + it.key() +
                                                QStringLiteral(" succeeded, ")))
                     .size(),
                 1);
    }
    for (const auto& sim : units) {
        QCOMPARE(sim->memory().left(image.size()), image);
        // 65536 bytes of image in 256 requests come to 256 image bytes a request, each request
        // being 262 bytes long in all. A unit that was programmed twice would show 512 of them,
        // although its memory would look just as right.
        int blocks = 0;
        for (const QByteArray& request : sim->requests())
            blocks += request.size() == 262 ? 1 : 0;
        QCOMPARE(blocks, 256);
    }
    QCOMPARE(result.lines.last(), QStringLiteral("64 of 64 units succeeded."));
    // One entry per unit, each with its own label.
    QSet<QString> ports;
    for (const QStringList& entry : logEntries(logPath()))
        ports.insert(logField(entry, QStringLiteral("Port")));
    QCOMPARE(ports, QSet<QString>(deviceOfLabel.keyBegin(), deviceOfLabel.keyEnd()));
}

void TestFlashCliMulti::allSucceed_data() {
    QTest::addColumn<bool>("events");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("shortForm");
    QTest::addColumn<bool>("trace"); // with --trace --baud 115200
    QTest::newRow("plain") << false << false << false << false;
    QTest::newRow("plain, --ports, verify") << false << true << true << false;
    QTest::newRow("events, verify") << true << true << false << false;
    QTest::newRow("plain, trace, 115200") << false << false << false << true;
}

void TestFlashCliMulti::allSucceed() {
    QFETCH(bool, events);
    QFETCH(bool, verify);
    QFETCH(bool, shortForm);
    QFETCH(bool, trace);
    constexpr int Count = 3;
    // Builds three default configurations. All three units are mapped, including the one that is
    // later named by its path, so that path has to come back as COM3 in the output.
    QVERIFY(startUnits(QList<UnitSimConfig>(Count), LogAll));
    const QByteArray image = ImageBuilder::family1Image(65536, 5);
    const QString path = writeImage(QStringLiteral("Image.bin"), image);
    // The last unit is named by its device path: it runs under the number the map gives it.
    QStringList arguments{QStringLiteral("download"), path};
    // The short form mixes the three ways to name a port in one list: "COM1", a bare "2" and a
    // device path. The other branch gives the same units through repeated --port options, so the
    // expectations below hold for both.
    if (shortForm)
        arguments << QStringLiteral("--ports") << QStringLiteral("COM1,2,") + units[2]->slavePath();
    else
        arguments << comArguments(Count - 1) << QStringLiteral("--port") << units[2]->slavePath();
    if (verify)
        arguments << QStringLiteral("--verify");
    if (events)
        arguments << QStringLiteral("--events");
    if (trace)
        arguments << QStringLiteral("--trace") << QStringLiteral("--baud")
                  << QStringLiteral("115200");
    const CliResult result = CliRunner().run(arguments);

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    // The program may have ended before a simulated unit has taken in its last bytes. QTRY_VERIFY
    // keeps the event loop running while it waits for the reboot, where a plain QVERIFY could look
    // too early.
    for (const auto& sim : units) {
        QCOMPARE(sim->memory().left(image.size()), image);
        QTRY_VERIFY(sim->rebootCount() >= 1);
    }
    // No file whose name starts with Verify may stay in the program folder, whether or not the run
    // verified. QDir::Hidden is needed for the second pattern, as names that begin with a dot are
    // not listed without it.
    QVERIFY(QDir(programFolder())
                .entryList({QStringLiteral("Verify*"), QStringLiteral(".Verify*")},
                           QDir::Files | QDir::Hidden)
                .isEmpty());
    // The text that ends a successful unit depends on --verify. In the log the two outcomes stay
    // apart: Status keeps the programming text in either case, and Verification carries this one.
    const QString last = verify ? QStringLiteral("Verifying was successfully.")
                                : QStringLiteral("Programming was completed successfully.");
    if (events) {
        QSet<QString> ports;
        for (const QString& line : result.lines) {
            const QJsonObject event = parseEvent(line);
            QVERIFY2(
                event.value(QStringLiteral("port")).toString().startsWith(QStringLiteral("COM")),
                qPrintable(line));
            // Parsing loses the order of the keys, so the raw line is compared: "event" has to
            // come first and "port" directly after it.
            QVERIFY2(line.startsWith(QStringLiteral("{\"event\":\"") +
                                     event.value(QStringLiteral("event")).toString() +
                                     QStringLiteral("\",\"port\":")),
                     qPrintable(line));
            ports.insert(event.value(QStringLiteral("port")).toString());
        }
        QCOMPARE(ports, (QSet<QString>{QStringLiteral("COM1"), QStringLiteral("COM2"),
                                       QStringLiteral("COM3")}));
        const QList<QJsonObject> results = resultEvents(result);
        QCOMPARE(results.size(), Count);
        for (const QJsonObject& event : results) {
            QCOMPARE(event.value(QStringLiteral("status")).toInt(-1), 0);
            QCOMPARE(event.value(QStringLiteral("text")).toString(), last);
        }
        // With --events the summary goes to stderr, which leaves stdout with nothing but JSON
        // lines.
        QVERIFY2(result.err.contains("3 of 3 units succeeded."), qPrintable(dump(result)));
    } else {
        for (int i = 1; i <= Count; ++i) {
            const QString label = QStringLiteral("COM%1").arg(i);
            const QStringList lines = linesOf(result, label);
            // Output of different units may interleave on stdout, but within one label the order
            // is fixed: first the device, then the image being opened.
            QCOMPARE(lines.value(0), QStringLiteral("Device ") + units[size_t(i - 1)]->slavePath());
            QCOMPARE(lines.value(1), QStringLiteral("Opening ") + path + QStringLiteral("..."));
            QVERIFY2(lines.contains(QStringLiteral("Waiting for response from the unit on ") +
                                    label + QStringLiteral("...")),
                     qPrintable(dump(result)));
            QVERIFY(lines.contains(QStringLiteral("Programming was completed successfully.")));
            // The final text is escaped because its full stop would otherwise match any character
            // in the expression.
            const QStringList summary = result.lines.filter(QRegularExpression(
                QStringLiteral("^  ") + label + QStringLiteral(" succeeded, \\d\\d:\\d\\d: ") +
                QRegularExpression::escape(last)));
            QVERIFY2(summary.size() == 1, qPrintable(dump(result)));
            if (verify)
                QCOMPARE(lines.last(), last);
            const QString speed = trace ? QStringLiteral("115200") : QStringLiteral("57600");
            QVERIFY2(lines.contains(QStringLiteral("Selected baud rate: ") + speed +
                                    QStringLiteral("bps.")),
                     qPrintable(dump(result)));
            // Every unit's bytes are in the trace, under its own label.
            const QRegularExpression poll(QStringLiteral(" ") + label +
                                          QStringLiteral(" 9600 bit/s > FF AA 00 61\n"));
            // Works in both directions: with --trace the poll has to be there, without it it must
            // be absent. The expected line says 9600 bit/s although the traced row asks for
            // 115200, because the unit is polled before the selected speed comes into use.
            QCOMPARE(poll.match(QString::fromUtf8(result.err)).hasMatch(), trace);
        }
        QCOMPARE(result.lines.last(), QStringLiteral("3 of 3 units succeeded."));
        QVERIFY2(!result.lines.join(u'\n').contains(QLatin1String("kestrova.")),
                 qPrintable(dump(result)));
        if (!trace)
            QVERIFY(result.err.isEmpty()); // no progress lines when stderr is no terminal
    }

    // One entry per unit, each telling its own port.
    const QList<QStringList> entries = logEntries(logPath());
    // The number of entries is checked as well as the set of ports below, since a set alone would
    // hide a second entry for the same port.
    QCOMPARE(entries.size(), Count);
    QSet<QString> ports;
    for (const QStringList& entry : entries) {
        QCOMPARE(entry.value(0), path);
        QVERIFY(entry.value(1).startsWith(QStringLiteral("Flashed: ")));
        QVERIFY2(entry.value(2).startsWith(QStringLiteral("Elapsed time: ")),
                 qPrintable(entry.join(QLatin1Char('|'))));
        QCOMPARE(entry.value(3), QStringLiteral("Status: Programming was completed successfully."));
        QVERIFY(entry.value(4).startsWith(QStringLiteral("Port: COM")));
        QCOMPARE(entry.value(5), QStringLiteral("File Information: "));
        // 65536 bytes / 1024 = 64KB.
        QCOMPARE(logField(entry, QStringLiteral("Size")), QStringLiteral("64KB"));
        QCOMPARE(logField(entry, QStringLiteral("Verification")), verify ? last : QString());
        // The comparison before this would also accept a Verification line with nothing after the
        // colon. Counting the lines makes sure that a run without --verify writes no such line at
        // all.
        QCOMPARE(entry.filter(QStringLiteral("Verification:")).size(), verify ? 1 : 0);
        ports.insert(logField(entry, QStringLiteral("Port")));
    }
    QCOMPARE(ports, (QSet<QString>{QStringLiteral("COM1"), QStringLiteral("COM2"),
                                   QStringLiteral("COM3")}));
}

void TestFlashCliMulti::failuresStayApart_data() {
    QTest::addColumn<QStringList>("faults"); // per unit: "", "fail", "silent"
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("unitStatus");
    // The exit status is that of the first failing port in the order of the arguments. Here COM2
    // fails with 2 and COM3 with 1, and the program returns 2. In the next row COM1 fails with 1
    // and COM3 with 2, and it returns 1, although the silent COM1 is the last to finish. Neither
    // the highest status nor the order in time would satisfy both rows.
    QTest::newRow("failing block first")
        << QStringList{QStringLiteral(""), QStringLiteral("fail"), QStringLiteral("silent"),
                       QStringLiteral("")}
        << 2 << QList<int>{0, 2, 1, 0};
    QTest::newRow("silent unit first")
        << QStringList{QStringLiteral("silent"), QStringLiteral(""), QStringLiteral("fail")} << 1
        << QList<int>{1, 0, 2};
}

void TestFlashCliMulti::failuresStayApart() {
    QFETCH(QStringList, faults);
    QFETCH(int, status);
    QFETCH(QList<int>, unitStatus);
    QList<UnitSimConfig> configs;
    for (const QString& fault : faults) {
        // -1 switches the failing block off, so a unit gets at most one fault, and a unit with an
        // empty fault string behaves normally.
        UnitSimConfig config;
        config.failAtBlock = fault == QLatin1String("fail") ? 5 : -1;
        config.neverAnswer = fault == QLatin1String("silent");
        configs << config;
    }
    QVERIFY(startUnits(configs, LogAll));
    const QByteArray image = ImageBuilder::family1Image(65536, 9);
    const QString path = writeImage(QStringLiteral("Image.bin"), image);
    CliRunner runner;
    // Three seconds keep the silent unit from holding up the test. They must still be long enough
    // for the other units to finish, because the silent one is expected to report last.
    runner.setUnitWaitSeconds(3);
    const CliResult result =
        runner.run(QStringList{QStringLiteral("download"), path, QStringLiteral("--events")} +
                   comArguments(int(faults.size())));

    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
    const QList<QJsonObject> results = resultEvents(result);
    QCOMPARE(results.size(), faults.size());
    for (const QJsonObject& event : results) {
        // "COM3" without its first three characters is 3, which gives index 2 in the row's list of
        // statuses.
        const int unit = event.value(QStringLiteral("port")).toString().mid(3).toInt() - 1;
        QCOMPARE(event.value(QStringLiteral("status")).toInt(-1), unitStatus.value(unit));
    }
    // The silent unit's wait is its own: every other unit has told its outcome before it.
    const int silent = int(faults.indexOf(QStringLiteral("silent")));
    QCOMPARE(results.last().value(QStringLiteral("port")).toString(),
             QStringLiteral("COM%1").arg(silent + 1));
    for (size_t i = 0; i < units.size(); ++i) {
        // Only a unit without a fault must hold the whole image. The reboot command below is
        // expected by all of them, including the one that failed and the one that never answered.
        const bool good = faults[qsizetype(i)].isEmpty();
        if (good)
            QCOMPARE(units[i]->memory().left(image.size()), image);
        QTRY_VERIFY(units[i]->received().endsWith(Reboot));
    }
    // The summary on stderr names every unit.
    for (int i = 0; i < faults.size(); ++i) {
        // This run uses --events, so the summary is read from stderr, whose bytes are not split
        // into lines. The two leading spaces set a summary line apart from other mentions of the
        // label.
        const QString label = QStringLiteral("COM%1").arg(i + 1);
        const QByteArray line =
            unitStatus[i] == 0
                ? (QStringLiteral("  ") + label + QStringLiteral(" succeeded")).toUtf8()
                : (QStringLiteral("  ") + label + QStringLiteral(" failed with status ") +
                   QString::number(unitStatus[i]))
                      .toUtf8();
        QVERIFY2(result.err.contains(line), qPrintable(dump(result)));
    }
    // The log: the units that reached theirs, each with its own status.
    const QList<QStringList> entries = logEntries(logPath());
    QSet<QString> logged;
    for (const QStringList& entry : entries) {
        const QString port = logField(entry, QStringLiteral("Port"));
        logged.insert(port);
        const int unit = port.mid(3).toInt() - 1;
        QCOMPARE(logField(entry, QStringLiteral("Status")),
                 unitStatus.value(unit) == 0
                     ? QStringLiteral("Programming was completed successfully.")
                     : QStringLiteral("Transmitting error."));
    }
    QSet<QString> reached;
    for (int i = 0; i < faults.size(); ++i) {
        if (faults[i] != QLatin1String("silent"))
            reached.insert(QStringLiteral("COM%1").arg(i + 1));
    }
    QCOMPARE(logged, reached); // a unit that never answered leaves no entry
}

// One unit disappears in the middle of programming. Its port must fail with a transmitting error
// while the ports on either side of it finish their images undisturbed.
void TestFlashCliMulti::unitVanishes() {
    QVERIFY(startUnits(QList<UnitSimConfig>(3), LogAll));
    UnitSim& doomed = *units[1];
    int blocks = 0;
    // The counter goes up only for messages with this prefix, and the test for equality makes the
    // unplugging happen once, at the 20th. The zero timer puts it off until the handler has
    // returned, so the unit is not unplugged in the middle of emitting its own signal.
    connect(&doomed, &UnitSim::requestReceived, this, [&](const QByteArray& message) {
        if (message.startsWith(QByteArray::fromHex("FFAA03")) && ++blocks == 20)
            QTimer::singleShot(0, &doomed, [&doomed] { doomed.unplug(); });
    });
    const QByteArray image = ImageBuilder::family1Image(65536, 2);
    const QString path = writeImage(QStringLiteral("Image.bin"), image);
    const CliResult result =
        CliRunner().run(QStringList{QStringLiteral("download"), path} + comArguments(3));

    // The two good units cannot mask the failure: the program returns 2, the status of the one
    // that failed.
    QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));
    QVERIFY2(
        linesOf(result, QStringLiteral("COM2")).contains(QStringLiteral("Transmitting error.")),
        qPrintable(dump(result)));
    QVERIFY(
        result.lines.filter(QRegularExpression(QStringLiteral("^  COM2 failed with status 2, ")))
            .size() == 1);
    for (size_t i : {size_t(0), size_t(2)})
        QCOMPARE(units[i]->memory().left(image.size()), image);
    QVERIFY(result.lines.contains(QStringLiteral("2 of 3 units succeeded.")));
}

// COM1 stands for nothing here: the unmapped device path must not be given COM1 too.
void TestFlashCliMulti::devicePathBesideAnUnmappedNumber() {
    QVERIFY(startUnits({UnitSimConfig{}}, LogAll));
    // Must come after startUnits, which has just mapped the unit to COM1. Writing an empty map
    // over it leaves COM1 without a device, while the unit can still be reached by its path.
    QVERIFY(writeSettingsFile(portMapText({}) + LogAll));
    const QByteArray image = ImageBuilder::family1Image(65536, 4);
    const QString path = writeImage(QStringLiteral("Image.bin"), image);
    const CliResult result =
        CliRunner().run({QStringLiteral("download"), path, QStringLiteral("--port"),
                         QStringLiteral("COM1"), QStringLiteral("--port"), units[0]->slavePath()});

    // The status comes from COM1, which has no device to open. The unit given by its path runs to
    // the end all the same, under the label COM2, because COM1 is already taken by the argument
    // that names it.
    QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
    QVERIFY2(linesOf(result, QStringLiteral("COM2"))
                 .contains(QStringLiteral("Programming was completed successfully.")),
             qPrintable(dump(result)));
    QCOMPARE(units[0]->memory().left(image.size()), image);
    QVERIFY(
        result.lines.filter(QRegularExpression(QStringLiteral("^  COM1 failed with status 5, ")))
            .size() == 1);
    const QList<QStringList> entries = logEntries(logPath());
    QCOMPARE(entries.size(), 1); // COM1 never reached a unit
    QCOMPARE(logField(entries.first(), QStringLiteral("Port")), QStringLiteral("COM2"));
}

// One signal has to stop units in different states: COM1 and COM3 are being programmed, while COM2
// has never answered. All three must report a cancellation, so COM2 must not end as a timeout or a
// failure.
void TestFlashCliMulti::cancelAll() {
    UnitSimConfig slow;
    slow.blockDelayMs = 100; // still programming when the signal comes
    UnitSimConfig silent;
    silent.neverAnswer = true;
    QVERIFY(startUnits({slow, silent, slow}, LogAll));
    const QString path = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    CliRunner runner;
    // Waiting for a line of COM3 ties the signal to the progress of the run, not to a guessed
    // start-up time. The 300 ms then let the slow units get into their work. The process is the
    // timer's context, so the timer is dropped if the process object is destroyed first.
    runner.onLine(QStringLiteral("COM3: Erasing the chip..."), [](QProcess& process) {
        QTimer::singleShot(300, &process,
                           [&process] { ::kill(pid_t(process.processId()), SIGINT); });
    });
    const CliResult result = runner.run(
        QStringList{QStringLiteral("download"), path, QStringLiteral("--verify")} + comArguments(3),
        30000);

    QVERIFY2(result.exitCode == 4, qPrintable(dump(result)));
    for (int i = 1; i <= 3; ++i) {
        const QString label = QStringLiteral("COM%1").arg(i);
        QVERIFY2(linesOf(result, label).contains(QStringLiteral("Programming was canceled.")),
                 qPrintable(dump(result)));
        QVERIFY(result.lines
                    .filter(QRegularExpression(QStringLiteral("^  ") + label +
                                               QStringLiteral(" canceled, ")))
                    .size() == 1);
    }
    for (const auto& sim : units)
        QTRY_VERIFY(sim->received().endsWith(Reboot)); // every unit is still told to reboot
    // The run was started with --verify, so this shows that a cancelled verification leaves no
    // files behind either.
    QVERIFY(QDir(programFolder())
                .entryList({QStringLiteral("Verify*"), QStringLiteral(".Verify*")},
                           QDir::Files | QDir::Hidden)
                .isEmpty());
}

void TestFlashCliMulti::logOption_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("entryLines"); // -1: no log
    // Without --verify a full entry has 11 lines. The summary form in a later row stops after 5:
    // path, flashing time, elapsed time, status and port, which are the entries 0 to 4 that
    // allSucceed checks one by one. With no log option in the settings at all, as in the last row,
    // no log is written.
    QTest::newRow("one port, all") << LogAll << QStringList{} << 1 << 11;
    QTest::newRow("one port, --no-log")
        << LogAll << QStringList{QStringLiteral("--no-log")} << 1 << -1;
    QTest::newRow("two ports, --no-log")
        << LogAll << QStringList{QStringLiteral("--no-log")} << 2 << -1;
    QTest::newRow("two ports, summary")
        << QByteArray("[Options]\r\nLogOption=&Summary\r\n") << QStringList{} << 2 << 5;
    QTest::newRow("two ports, disable")
        << QByteArray("[Options]\r\nLogOption=&Disable\r\n") << QStringList{} << 2 << -1;
    QTest::newRow("two ports, no option") << QByteArray() << QStringList{} << 2 << -1;
}

void TestFlashCliMulti::logOption() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, options);
    QFETCH(int, ports);
    QFETCH(int, entryLines);
    QVERIFY(startUnits(QList<UnitSimConfig>(ports), settings));
    const QString path = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    const CliResult result = CliRunner().run(QStringList{QStringLiteral("download"), path} +
                                             comArguments(ports) + options);
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    if (ports == 1) // one port: the output stays without labels
        QVERIFY(result.lines.contains(QStringLiteral("Programming was completed successfully.")));
    // -1 asks for no log file at all, not for an empty one.
    if (entryLines < 0) {
        QVERIFY(!QFile::exists(logPath()));
        return;
    }
    const QList<QStringList> entries = logEntries(logPath());
    QCOMPARE(entries.size(), ports);
    for (const QStringList& entry : entries) {
        QCOMPARE(entry.size(), entryLines);
        QCOMPARE(entry.value(3), QStringLiteral("Status: Programming was completed successfully."));
        QVERIFY(entry.value(4).startsWith(QLatin1String("Port: COM")));
    }
}

void TestFlashCliMulti::twoProcessesShareTheLog_data() {
    QTest::addColumn<bool>("overLimit");
    QTest::newRow("small log") << false;
    // Both processes find the log over its limit and trim it while the other writes.
    QTest::newRow("log over its limit") << true;
}

// Two processes with four units each append to the same log at once. They use separate ports, COM1
// to COM4 and COM5 to COM8, so the log is what they compete for.
void TestFlashCliMulti::twoProcessesShareTheLog() {
    QFETCH(bool, overLimit);
    constexpr int PerProcess = 4;
    QVERIFY(startUnits(QList<UnitSimConfig>(2 * PerProcess), LogAll));
    if (overLimit) {
        // Builds a log of old entries that is just over 16384 bytes: the size is tested before
        // each entry is added, so the loop ends with the first one that passes the mark. The
        // separator goes in front of all entries but the first. It is written before the processes
        // start, so both of them find it.
        QByteArray old;
        for (int i = 0; old.size() <= 16384; ++i) {
            old += (i ? QByteArrayLiteral(" \r\n") : QByteArray()) +
                   QStringLiteral("/old/Image%1.bin\r\nFlashed: 01/02/2026 "
                                  "9:00:00 AM\r\nStatus: Timeout.\r\n")
                       .arg(i)
                       .toUtf8();
        }
        QVERIFY(writeFile(logPath(), old));
    }
    const QStringList images{writeImage(QStringLiteral("A.bin"), ImageBuilder::family1Image()),
                             writeImage(QStringLiteral("B.bin"), ImageBuilder::family1Image())};
    // The variables are added to a copy of the system environment, because setProcessEnvironment
    // replaces what the child would otherwise inherit.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVA_TEST_POLL_PAUSE_MS"), QStringLiteral("20"));
    environment.insert(QStringLiteral("KESTROVA_TEST_TICK_MS"), QStringLiteral("50"));
    std::vector<std::unique_ptr<QProcess>> processes;
    // Counts the processes that have not ended yet, and the one that brings it to 0 ends the loop.
    // The finished signals are delivered while the loop below runs, by which time both processes
    // have been counted, so the first one to end cannot stop the loop too early.
    int running = 0;
    QEventLoop loop;
    for (int p = 0; p < 2; ++p) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        connect(process.get(), &QProcess::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
        process->start(CliRunner::program(), QStringList{QStringLiteral("download"), images[p]} +
                                                 comArguments(PerProcess, p * PerProcess + 1));
        ++running;
        processes.push_back(std::move(process));
    }
    // A guard against a hang: if a process does not end within 60 seconds, the loop stops anyway
    // and the check of its state below fails.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    for (const auto& process : processes) {
        QCOMPARE(process->state(), QProcess::NotRunning);
        QCOMPARE(process->exitCode(), 0);
    }

    // Every unit's entry is in the log, whole, with its own image and port.
    QSet<QString> found;
    // Old entries are skipped because trimming may have removed any number of them. A new entry is
    // reduced to one string such as "A.bin COM3 Programming was completed successfully.", so an
    // entry that is lost, cut short or mixed with one of the other process makes the two sets
    // differ.
    for (const QStringList& entry : logEntries(logPath())) {
        if (!entry.value(0).startsWith(QLatin1String("/old/")))
            found.insert(entry.value(0).section(QLatin1Char('/'), -1) + QLatin1Char(' ') +
                         logField(entry, QStringLiteral("Port")) + QLatin1Char(' ') +
                         logField(entry, QStringLiteral("Status")));
    }
    QSet<QString> expected;
    // Units 1 to 4 belong to the first process and its A.bin, units 5 to 8 to the second and its
    // B.bin. Unit 5, for example, must appear as "B.bin COM5".
    for (int unit = 1; unit <= 2 * PerProcess; ++unit) {
        expected.insert(QStringLiteral("%1.bin COM%2 Programming was completed successfully.")
                            .arg(unit <= PerProcess ? QStringLiteral("A") : QStringLiteral("B"))
                            .arg(unit));
    }
    QCOMPARE(found, expected);
}

void TestFlashCliMulti::progressLinesOnTerminal() {
    TerminalCapture terminal;
    QVERIFY(terminal.isOpen());
    QVERIFY(startUnits(QList<UnitSimConfig>(2), LogAll));
    const QString path = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    CliRunner runner;
    // Has to be set before the run, as it takes effect when the child is started. With a terminal
    // as its stderr the program draws the progress lines that allSucceed expects to be missing
    // without one.
    runner.setChildSetup(terminal.asStderr());
    const CliResult result =
        runner.run(QStringList{QStringLiteral("download"), path} + comArguments(2));
    terminal.finish();
    const QByteArray shown = terminal.shown();

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    // Progress belongs on the terminal alone: stdout must stay free of percentages and escape
    // sequences, so that it can be redirected or parsed.
    for (const QString& line : result.lines)
        QVERIFY2(!line.contains(QLatin1Char('%')) && !line.contains(QLatin1Char('\x1b')),
                 qPrintable(line));
    // One line per unit, redrawn in place: the cursor goes back up over both.
    QVERIFY2(shown.contains("COM1  [") && shown.contains("COM2  ["), shown.constData());
    QVERIFY(shown.contains("100%"));
    QVERIFY(shown.contains("Elapsed time: "));
    // The sequence moves the cursor up two lines, one for each unit, and the carriage return puts
    // it in the first column, so the next drawing covers the last one. With three units the number
    // would have to be 3.
    QVERIFY(shown.contains("\x1b[2A\r"));
    // The same move, followed by the sequence that clears from the cursor to the end of the
    // screen. Nothing may be written after it, or remains of the progress display would stay on
    // the terminal.
    QVERIFY(shown.endsWith("\x1b[2A\r\x1b[J")); // removed at the end
}

// Creates a QCoreApplication, so the timers, processes and signals used here have an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestFlashCliMulti)
#include "tst_flashcli_multi.moc"
