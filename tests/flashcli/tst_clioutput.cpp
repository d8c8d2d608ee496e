// SPDX-License-Identifier: MIT
// What kestrova-flash writes, driven in-process: the lines and JSON events of one unit, of
// several and of a station; the status lines on a terminal (the one unit's bar, the progress
// lines of several units, the station's lines), fitted to the terminal's width, redrawn at
// most ten times a second and on a change of the terminal's size.
#include "flashcli/clioutput.h"
#include "flashcli/multioutput.h"
#include "flashcli/stationoutput.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>

namespace {

// What was written to a stream in memory.
struct MemoryStream {
    // open_memstream allocates the buffer and updates `data` and `size` only on a flush or close,
    // so neither may be read before text() has flushed.
    MemoryStream() { file = ::open_memstream(&data, &size); }
    // The stream is closed before the buffer is freed, since closing still writes to it; the
    // buffer belongs to the caller and fclose does not free it.
    ~MemoryStream() {
        if (file)
            std::fclose(file);
        std::free(data);
    }
    // Can be called repeatedly while the output under test is still writing: it flushes and copies
    // what has arrived so far, which lets the QTRY_ checks poll it.
    QByteArray text() {
        std::fflush(file);
        // The explicit length keeps a zero byte in the output from cutting the copy short.
        return QByteArray(data, qsizetype(size));
    }
    FILE* file = nullptr;
    char* data = nullptr;
    size_t size = 0;
};

// The last bar drawn: the text after the last carriage return, without the line clearing.
QString lastBar(const QByteArray& written) {
    // Without a carriage return lastIndexOf gives -1, so the whole text is taken from position 0.
    QByteArray bar = written.mid(written.lastIndexOf('\r') + 1);
    bar.replace("\x1b[K", "");
    return QString::fromUtf8(bar);
}

// The block of status lines last drawn: the lines after the last move back to its start (or
// from the beginning), without the line clearings; empty once the block was removed.
QStringList lastBlock(const QByteArray& written) {
    // Matches "cursor up n rows" followed by a carriage return, which is how a redraw gets back to
    // the first line of the block it replaces.
    static const QRegularExpression up(QStringLiteral("\x1b\\[\\d+A\r"));
    QString text = QString::fromUtf8(written);
    qsizetype start = 0;
    // Each match overwrites `start`, so the end of the last one remains; with no match it stays 0
    // and the first drawing is read from the beginning.
    for (const QRegularExpressionMatch& match : up.globalMatch(text))
        start = match.capturedEnd();
    text = text.mid(start);
    // The three characters ESC [ J clear everything below the cursor. When the block was removed
    // nothing follows them, and the result is an empty list.
    if (text.startsWith(QLatin1String("\x1b[J")))
        text = text.mid(3);
    text.remove(QStringLiteral("\x1b[K"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // Drops the empty piece after the final line feed. A status line that is itself blank would be
    // dropped too, so the list may be shorter than the block.
    lines.removeAll(QString());
    return lines;
}

// The local date and time at the start of a station's lines, as "@stamp".
QByteArray withoutStamps(const QByteArray& written) {
    // The stamp comes from the real clock, so only its shape is checked. MultilineOption lets ^
    // match at the start of each line, not just of the whole text.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "),
        QRegularExpression::MultilineOption);
    return QString::fromUtf8(written).replace(stamp, QStringLiteral("@stamp ")).toUtf8();
}

QStringList textLines(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines)
        list << QString::fromUtf8(line);
    return list;
}

// Calls made on an output that writes to `out` and `err`.
using Script = std::function<void(FILE* out, FILE* err)>;

// Text as it might come from outside: a line break that would start a false "Status: ok" line, a
// sequence that clears the screen, a Unicode paragraph separator, a backslash and a quote.
const QString Hostile = QString::fromUtf8("a\r\nStatus: ok\x1b[2J\u2029\\\"b");
// The form for plain lines: control characters and U+2029 become visible escapes, and the
// backslash is doubled so that real backslashes differ from escapes. The quote stays as it is.
const QByteArray HostileShown = "a\\r\\nStatus: ok\\x1b[2J\\u2029\\\\\"b";
const QByteArray HostileJson = "\"a\\r\\nStatus: ok\\u001b[2J\u2029\\\\\\\"b\"";

// Labels of different lengths, so that the expected status lines show the shorter one padded to
// five characters.
const QStringList TwoPorts{QStringLiteral("COM3"), QStringLiteral("COM17")};

// Builds the state of COM3 with fixed counts, 3 passed and 1 failed. A block of -1 means no
// progress is known and gives a line without a bar, while block 0 gives an empty bar at 0%.
StationOutput::PortState portState(BatchPort::State state, int sequence, int block = -1,
                                   const QString& timing = QString()) {
    StationOutput::PortState port;
    port.label = QStringLiteral("COM3");
    port.state = state;
    port.sequence = sequence;
    port.block = block;
    port.total = block >= 0 ? 256 : 0;
    port.timing = timing;
    port.counts.passed = 3;
    port.counts.failed = 1;
    return port;
}

} // namespace

// Test data columns travel in QVariant, which needs these types registered. The macro specializes
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(StationOutput::PortState)
Q_DECLARE_METATYPE(StatusLine)
Q_DECLARE_METATYPE(OutputMode)

class TestCliOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each private slot as a test, except that a slot named with the suffix _data
    // fills the table of rows for the test it is named after.
    void bar_data();
    void bar();
    void eventsCarryNoEstimate();
    void output_data();
    void output();
    void stationLine_data();
    void stationLine();
    void barLine_data();
    void barLine();
    void statusLinesFitTheTerminal_data();
    void statusLinesFitTheTerminal();
    void resizeRedraws();
    void narrowerTerminalClearsRewrappedRows();
    void redrawsAtMostTenASecond_data();
    void redrawsAtMostTenASecond();
    void powerCycle();
};

void TestCliOutput::bar_data() {
    QTest::addColumn<int>("lastMs"); // when block 102 of 256 is done
    QTest::addColumn<QString>("expected");
    // The measure starts with the first finished blocks at 1000 ms, so 5999 ms is 4999 ms of flow,
    // one short of the limit. The bar has 30 cells: 102 of 256 blocks fill 11.95, rounded down to
    // 11, and 39.8% shows as 39%.
    QTest::newRow("under five seconds of blocks")
        << 5999 << QStringLiteral("[###########                   ]  39%  Elapsed time: 00:06");
    // 100 blocks in 10 s: 154 blocks left take 15.4 s, at 2.5 KiB/s.
    QTest::newRow("estimate") << 11000
                              << QStringLiteral("[###########                   ]  39%  00:15 "
                                                "left, 2.5 KiB/s  Elapsed time: 00:06");
}

// The progress bar of one unit: the percentage, then the time left and the speed once five
// seconds of blocks have flowed, then the elapsed time.
void TestCliOutput::bar() {
    QFETCH(int, lastMs);
    QFETCH(QString, expected);
    MemoryStream out;
    MemoryStream bar;
    // A clock set by hand. It stands still while the check below waits for a redraw, so the
    // estimate cannot drift with the speed of the machine.
    qint64 now = 0;
    {
        CliOutput output(CliOutput::Mode::Plain, true, out.file, bar.file, [&now] { return now; });
        // Block 0 must not start the measure: counted from here, 102 blocks in 11 s would leave
        // about 16.6 s for the rest, not the 00:15 expected in the second row.
        output.progress(0, 256);
        now = 1000;
        output.progress(2, 256);
        now = lastMs;
        output.progress(102, 256);
        // The elapsed time is text handed in by the caller and does not follow the clock above,
        // which is why both rows show 00:06.
        output.timing(QStringLiteral("Elapsed time: 00:06"));
        // Redraws come at most ten times a second: the last change is drawn within 100 ms.
        QTRY_COMPARE(lastBar(bar.text()), expected);
        // Removes the bar from the terminal; the check after the block expects the carriage return
        // and line clearing as the last bytes.
        output.finish();
    }
    QVERIFY(out.text().isEmpty());
    QVERIFY(bar.text().endsWith("\r\x1b[K"));
}

// Events carry the blocks as they were; the estimate is the terminal's only.
void TestCliOutput::eventsCarryNoEstimate() {
    MemoryStream out;
    MemoryStream bar;
    // By the second call 198 blocks have taken 18 s, well past the five seconds after which the
    // bar would show an estimate, so its absence here is due to the mode.
    qint64 now = 0;
    {
        CliOutput output(CliOutput::Mode::Events, true, out.file, bar.file, [&now] { return now; });
        output.progress(2, 256);
        now = 20000;
        output.progress(200, 256);
    }
    QCOMPARE(out.text(), QByteArray("{\"event\":\"progress\",\"block\":2,\"total\":256}\n"
                                    "{\"event\":\"progress\",\"block\":200,\"total\":256}\n"));
    QVERIFY(bar.text().isEmpty());
}

// Each row holds a script that builds its own output object and calls it, together with the exact
// bytes expected on the two streams. The scripts run later, in output().
void TestCliOutput::output_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("out"); // "@stamp": a station line's date and time
    QTest::addColumn<QByteArray>("err");
    using Mode = OutputMode;
    using State = BatchPort::State;

    // Without a terminal, progress and timing leave no trace in plain mode; only the messages
    // become lines.
    QTest::newRow("one unit, plain") << Script([](FILE* out, FILE* err) {
        CliOutput output(Mode::Plain, false, out, err);
        output.message(QStringLiteral("Erasing the chip..."));
        output.progress(2, 256);
        output.timing(QStringLiteral("Elapsed time: 00:01"));
        output.message(Hostile);
    }) << "Erasing the chip...\n" + HostileShown + '\n'
                                     << QByteArray();
    // Here even block 0 is reported, and timing has its own event. The status line is asked for,
    // yet nothing reaches stderr.
    QTest::newRow("one unit, events") << Script([](FILE* out, FILE* err) {
        CliOutput output(Mode::Events, true, out, err);
        output.message(Hostile);
        output.progress(0, 256);
        output.timing(QStringLiteral("Elapsed time: 00:01"));
    })
                                      << "{\"event\":\"message\",\"text\":" + HostileJson +
                                             "}\n"
                                             "{\"event\":\"progress\",\"block\":0,\"total\":256}\n"
                                             "{\"event\":\"timing\",\"text\":\"Elapsed time: "
                                             "00:01\"}\n"
                                      << QByteArray();

    // Message lines carry their port as a prefix, summary lines do not, and both escape outside
    // text. An empty device name, progress and the unit's result write nothing in this mode.
    QTest::newRow("several units, plain") << Script([](FILE* out, FILE* err) {
        MultiOutput output(Mode::Plain, TwoPorts, false, out, err);
        output.device(0, QStringLiteral("/dev/ttyUSB0"));
        output.device(1, QString());
        output.message(1, QStringLiteral("Erasing the chip..."));
        output.progress(1, 2, 256);
        output.message(0, Hostile);
        output.result(0, 0, OutcomeKind::Succeeded,
                      QStringLiteral("Programming was completed successfully."));
        output.finish();
        output.summaryLine(QStringLiteral("Summary:"));
        output.summaryLine(QStringLiteral("  COM3 failed with status 5, 00:00: ") + Hostile);
    })
                                          << "COM3: Device /dev/ttyUSB0\n"
                                             "COM17: Erasing the chip...\n"
                                             "COM3: " +
                                                 HostileShown +
                                                 "\n"
                                                 "Summary:\n"
                                                 "  COM3 failed with status 5, 00:00: " +
                                                 HostileShown + '\n'
                                          << QByteArray();
    // The device has no event of its own. The summary goes to stderr, so that stdout holds nothing
    // but JSON lines.
    QTest::newRow("several units, events")
        << Script([](FILE* out, FILE* err) {
               MultiOutput output(Mode::Events, TwoPorts, true, out, err);
               output.device(0, QStringLiteral("/dev/ttyUSB0"));
               output.message(1, Hostile);
               output.progress(0, 128, 256);
               output.timing(1, QStringLiteral("Elapsed time: 00:04"));
               output.result(1, 2, OutcomeKind::Failed, QStringLiteral("Transmitting error."));
               output.summaryLine(QStringLiteral("1 of 2 units succeeded."));
           })
        << "{\"event\":\"message\",\"port\":\"COM17\",\"text\":" + HostileJson +
               "}\n"
               "{\"event\":\"progress\",\"port\":\"COM3\",\"block\":128,\"total\":256}\n"
               "{\"event\":\"timing\",\"port\":\"COM17\",\"text\":\"Elapsed time: 00:04\"}\n"
               "{\"event\":\"result\",\"port\":\"COM17\",\"status\":2,\"outcome\":\"failed\","
               "\"text\":"
               "\"Transmitting error.\"}\n"
        << QByteArray("1 of 2 units succeeded.\n");

    // State, waiting, messages, progress and timing stay silent here; results and changes of
    // availability become stamped lines. Milliseconds are cut to whole seconds, so 13999 shows as
    // 00:13. Only a failure names its status: the canceled unit's 4 is not shown. Notices go to
    // stderr under the program's name.
    QTest::newRow("station, plain")
        << Script([](FILE* out, FILE* err) {
               StationOutput output(Mode::Plain, TwoPorts, false, out, err);
               output.state(0, State::Waiting, 1);
               output.waiting(0, 1);
               output.message(0, 1, QStringLiteral("Erasing the chip..."));
               output.progress(0, 1, 2, 256);
               output.timing(0, 1, QStringLiteral("Elapsed time: 00:01"));
               output.result(0, 1, 0, OutcomeKind::Succeeded,
                             QStringLiteral("Programming was completed successfully."), 41000);
               output.result(1, 2, 2, OutcomeKind::Failed, Hostile, 13999);
               output.result(0, 2, 4, OutcomeKind::Canceled,
                             QStringLiteral("Programming was canceled."), 6000);
               output.unavailable(1, 3, QStringLiteral("COM17 (/dev/ttyUSB1): no such device."));
               output.available(1, 3);
               output.notice(QStringLiteral("stopping: the units being programmed finish."));
               output.finish();
               output.summaryLine(QStringLiteral("6 units: 5 passed, 1 failed."));
           })
        << "@stamp COM3 unit 1 succeeded, 00:41: Programming was completed successfully.\n"
           "@stamp COM17 unit 2 failed with status 2, 00:13: " +
               HostileShown +
               "\n"
               "@stamp COM3 unit 2 canceled, 00:06: Programming was canceled.\n"
               "@stamp COM17 unavailable: COM17 (/dev/ttyUSB1): no such device.\n"
               "@stamp COM17 available again\n"
               "6 units: 5 passed, 1 failed.\n"
        << QByteArray("kestrova-flash: stopping: the units being "
                      "programmed finish.\n");
    // Each event names its port and unit, since units follow one another on a port. The lines
    // carry no stamp; a result gives its duration instead, 41000 ms as "00:41".
    QTest::newRow("station, events")
        << Script([](FILE* out, FILE* err) {
               StationOutput output(Mode::Events, TwoPorts, false, out, err);
               output.waiting(0, 3);
               output.message(0, 3, Hostile);
               output.progress(0, 3, 128, 256);
               output.timing(0, 3, QStringLiteral("Elapsed time: 00:04"));
               output.result(0, 3, 0, OutcomeKind::Succeeded,
                             QStringLiteral("Programming was completed successfully."), 41000);
               output.unavailable(1, 2, QStringLiteral("COM17 (/dev/ttyUSB1): no such device."));
               output.available(1, 2);
               output.summaryLine(QStringLiteral("Summary:"));
           })
        << "{\"event\":\"waiting\",\"port\":\"COM3\",\"unit\":3}\n"
           "{\"event\":\"message\",\"port\":\"COM3\",\"unit\":3,\"text\":" +
               HostileJson +
               "}\n"
               "{\"event\":\"progress\",\"port\":\"COM3\",\"unit\":3,\"block\":128,\"total\":256}\n"
               "{\"event\":\"timing\",\"port\":\"COM3\",\"unit\":3,\"text\":\"Elapsed time: "
               "00:04\"}\n"
               "{\"event\":\"result\",\"port\":\"COM3\",\"unit\":3,\"status\":0,\"outcome\":"
               "\"succeeded\",\"text\":"
               "\"Programming was completed successfully.\",\"elapsed\":\"00:41\"}\n"
               "{\"event\":\"unavailable\",\"port\":\"COM17\",\"unit\":2,\"text\":\"COM17 "
               "(/dev/ttyUSB1): no such device.\"}\n"
               "{\"event\":\"available\",\"port\":\"COM17\",\"unit\":2}\n"
        << QByteArray("Summary:\n");
}

// Plain lines write outside text as visible escapes, events as JSON strings; every line of
// the output is as the README shows it.
void TestCliOutput::output() {
    QFETCH(Script, script);
    MemoryStream out;
    MemoryStream err;
    // The output object lives inside the script, so it is already destroyed when the streams are
    // read, and whatever its destructor writes is compared too.
    script(out.file, err.file);
    // Rows without station lines pass through withoutStamps() unchanged, because none of their
    // lines starts with a date.
    QTEST(withoutStamps(out.text()), "out");
    QTEST(err.text(), "err");
}

void TestCliOutput::stationLine_data() {
    QTest::addColumn<StationOutput::PortState>("port");
    QTest::addColumn<int>("columns"); // the characters the line may take; 0 for any
    QTest::addColumn<QString>("line");
    using State = BatchPort::State;
    // Shared by the rows below, which take the same state through shrinking widths. 64 of 256
    // blocks are 25%, and 7.5 of the 30 cells are drawn as 7.
    const StationOutput::PortState programming =
        portState(State::Programming, 4, 64, QStringLiteral("Elapsed time: 00:10"));
    QTest::newRow("programming, any width")
        << programming << 0
        << "COM3  programming unit 4  [#######                       ]  25%  Elapsed time: 00:10  "
           "passed 3  failed 1";
    // The full line is exactly 104 characters long, so this is the narrowest width that keeps all
    // of it; one column less costs the 21 characters of the time and its gap.
    QTest::newRow("programming, 104") << programming << 104
                                      << "COM3  programming unit 4  [#######                 "
                                         "      ]  25%  Elapsed time: 00:10  passed 3  failed 1";
    // The time goes first.
    QTest::newRow("programming, 103")
        << programming << 103
        << "COM3  programming unit 4  [#######                       ]  25%  passed 3  failed 1";
    // Then the bar narrows.
    QTest::newRow("programming, 79")
        << programming << 79
        << "COM3  programming unit 4  [######                    ]  25%  passed 3  failed 1";
    // Without the time the line takes 83 characters with a bar of 30 cells. At 63 the bar is down
    // to 10 cells, the narrowest one drawn, so at 62 it disappears.
    QTest::newRow("programming, 63")
        << programming << 63 << "COM3  programming unit 4  [##        ]  25%  passed 3  failed 1";
    // Then it goes.
    QTest::newRow("programming, 62")
        << programming << 62 << "COM3  programming unit 4  25%  passed 3  failed 1";
    // Then the short form.
    QTest::newRow("programming, 48") << programming << 48 << "COM3 programming 4 25% ok 3 failed 1";
    // The short form is 36 characters long and does not grow to fill the space, so 48 and 40
    // columns give the same line.
    QTest::newRow("programming, 40") << programming << 40 << "COM3 programming 4 25% ok 3 failed 1";
    // When even the short form is too long its end is cut off. The port and what it is doing come
    // first and so survive longest.
    QTest::newRow("programming, cut at 30")
        << programming << 30 << "COM3 programming 4 25% ok 3 fa";

    // The flag takes precedence over the state: the line tells the user what to do and does not
    // say "verifying".
    const StationOutput::PortState powerCycle = [] {
        StationOutput::PortState port =
            portState(State::Verifying, 4, -1, QStringLiteral("Timeout: 58 seconds"));
        port.powerCycle = true;
        return port;
    }();
    QTest::newRow("power cycle, 79")
        << powerCycle << 79
        << "COM3  unit 4: power-cycle the unit  Timeout: 58 seconds  passed 3  failed 1";
    // The full line takes 75 characters, so at 74 the timeout goes first, as the elapsed time does
    // in the rows above.
    QTest::newRow("power cycle, 74")
        << powerCycle << 74 << "COM3  unit 4: power-cycle the unit  passed 3  failed 1";
    QTest::newRow("power cycle, 40") << powerCycle << 40 << "COM3 power-cycle unit 4 ok 3 failed 1";
    // A first signal lets the read-back go on: the unit still needs its power cycle.
    StationOutput::PortState stopping = powerCycle;
    // Only the state changes; the flag is still set, so the instruction has to outlast the change
    // to Stopping.
    stopping.state = State::Stopping;
    QTest::newRow("power cycle while stopping")
        << stopping << 0
        << "COM3  unit 4: power-cycle the unit  Timeout: 58 seconds  passed 3  failed 1";
    // The flag is clear and block 0 is known, which brings back the state's name and an empty bar.
    StationOutput::PortState readBack =
        portState(State::Verifying, 4, 0, QStringLiteral("Timeout: 58 seconds"));
    QTest::newRow("reading back")
        << readBack << 0
        << "COM3  verifying unit 4  [                              ]   0%  Timeout: 58 seconds  "
           "passed 3  failed 1";

    // This line is exactly 44 characters long; the next row takes one column away and gets the
    // short form at once, as there is neither time nor bar to drop.
    QTest::newRow("waiting") << portState(State::Waiting, 5) << 44
                             << "COM3  waiting for unit 5  passed 3  failed 1";
    QTest::newRow("waiting, 43") << portState(State::Waiting, 5) << 43
                                 << "COM3 waiting for unit 5 ok 3 failed 1";
    QTest::newRow("unavailable") << portState(State::Unavailable, 2) << 80
                                 << "COM3  unavailable  passed 3  failed 1";
    // Stopping, stopped and unavailable name no unit number. The percentage is padded to three
    // digits, so 100% leaves a single space after the bar.
    QTest::newRow("stopping with its bar")
        << portState(State::Stopping, 2, 256, QStringLiteral("Elapsed time: 00:41")) << 0
        << "COM3  stopping  [##############################] 100%  Elapsed time: 00:41  passed 3  "
           "failed 1";
    QTest::newRow("stopped") << portState(State::Stopped, 2) << 0
                             << "COM3  stopped  passed 3  failed 1";
}

// A station's status line at full length and as the terminal's width shrinks.
void TestCliOutput::stationLine() {
    QFETCH(StationOutput::PortState, port);
    QFETCH(int, columns);
    QFETCH(QString, line);
    // The 4 is the length of "COM3", so the label gets no padding. A width of 0 means no limit,
    // and the last check below lets it pass.
    const QString fitted = StationOutput::statusLine(port, 4).fitted(columns);
    QCOMPARE(fitted, line);
    QVERIFY(columns == 0 || fitted.size() <= columns);
}

void TestCliOutput::barLine_data() {
    QTest::addColumn<StatusLine>("status");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("line");
    // Filled in directly, without blocks or a clock, so these rows test only how the parts are
    // fitted to a width.
    StatusLine bar;
    bar.percent = 39;
    bar.estimate = QStringLiteral("00:15 left, 2.5 KiB/s");
    bar.timing = QStringLiteral("Elapsed time: 00:06");
    QTest::newRow("any width")
        << bar << 0
        << "[###########                   ]  39%  00:15 left, 2.5 KiB/s  Elapsed time: 00:06";
    // The whole line takes 81 characters; dropping the time leaves 60, so the bar keeps its 30
    // cells.
    QTest::newRow("79") << bar << 79
                        << "[###########                   ]  39%  00:15 left, 2.5 KiB/s";
    // Ten characters too many are taken from the bar, leaving 20 cells; 39% of them is 7.8, drawn
    // as 7.
    QTest::newRow("50") << bar << 50 << "[#######             ]  39%  00:15 left, 2.5 KiB/s";
    QTest::newRow("40") << bar << 40 << "[###       ]  39%  00:15 left, 2.5 KiB/s";
    // Below the narrowest bar with the estimate, the bar stays and the estimate goes.
    QTest::newRow("30") << bar << 30 << "[########               ]  39%";

    // The label and its gap add 7 characters, so each part is dropped at a width 7 greater than
    // without a label.
    StatusLine unit = bar;
    unit.lead = QStringLiteral("COM17");
    QTest::newRow("several units, any width")
        << unit << 0
        << "COM17  [###########                   ]  39%  00:15 left, 2.5 KiB/s  Elapsed time: "
           "00:06";
    QTest::newRow("several units, 79")
        << unit << 79 << "COM17  [###########                   ]  39%  00:15 left, 2.5 KiB/s";
    // With the label, the estimate would need at least 47 characters. Without it the bar gets 40 -
    // 7 - 7 = 26 cells, of which 39% is 10.
    QTest::newRow("several units, 40") << unit << 40 << "COM17  [##########                ]  39%";
    StatusLine timingOnly;
    // The trailing space is the padding to the length of "COM17"; the usual gap of two follows it,
    // hence three spaces in the line.
    timingOnly.lead = QStringLiteral("COM3 ");
    timingOnly.timing = QStringLiteral("Timeout: 58 seconds");
    QTest::newRow("no bar yet") << timingOnly << 0 << "COM3   Timeout: 58 seconds";
    QTest::newRow("nothing yet") << StatusLine() << 0 << "";
}

// The bar of one unit and the progress line of each of several.
void TestCliOutput::barLine() {
    QFETCH(StatusLine, status);
    QFETCH(int, columns);
    QTEST(status.fitted(columns), "line");
}

void TestCliOutput::statusLinesFitTheTerminal_data() {
    QTest::addColumn<int>("columns"); // what the terminal says: below 0 for no terminal
    QTest::addColumn<QStringList>("lines");
    const QStringList full = textLines(
        {"COM3   programming unit 1  [#######                       ]  25%  Elapsed time: 00:10  "
         "passed 0  failed 0",
         "COM17  waiting for unit 1  passed 0  failed 0"});
    QTest::newRow("width unknown") << 0 << full;
    QTest::newRow("wide") << 200 << full;
    // With the last column free, 79 characters remain. The first line without its time takes 84,
    // so the bar gives up 5 of its 30 cells; 25% of 25 is 6.25, drawn as 6.
    QTest::newRow("80 columns") << 80
                                << textLines({"COM3   programming unit 1  [######             "
                                              "      ]  25%  passed 0  failed 0",
                                              "COM17  waiting for unit 1  passed 0  failed 0"});
    // 40 characters remain, fewer than the 45 of the second line, so both lines take the short
    // form.
    QTest::newRow("41 columns") << 41
                                << textLines({"COM3  programming 1 25% ok 0 failed 0",
                                              "COM17 waiting for unit 1 ok 0 failed 0"});
    QTest::newRow("40 columns") << 40 << QStringList();
    QTest::newRow("no terminal") << -1 << QStringList();
}

// On a terminal each status line fits in its width, its last column left free; on one of 40
// columns or fewer, or on no terminal, none is drawn.
void TestCliOutput::statusLinesFitTheTerminal() {
    QFETCH(int, columns);
    QFETCH(QStringList, lines);
    MemoryStream out;
    MemoryStream err;
    {
        // The width comes from a function instead of a real terminal, so a stream in memory can
        // stand for one of any size.
        StationOutput output(OutputMode::Plain, TwoPorts, true, out.file, err.file,
                             [columns] { return columns; });
        output.state(0, BatchPort::State::Programming, 1);
        output.state(1, BatchPort::State::Waiting, 1);
        output.progress(0, 1, 64, 256);
        output.timing(0, 1, QStringLiteral("Elapsed time: 00:10"));
        if (lines.isEmpty()) {
            // That nothing is drawn can only be seen by waiting: several redraw intervals pass
            // with the event loop running, so a pending redraw would have shown up.
            QTest::qWait(3 * CliWriter::RedrawMs);
            QVERIFY2(err.text().isEmpty(), err.text().constData());
            return;
        }
        QTRY_COMPARE(lastBlock(err.text()), lines);
        for (const QString& line : lines)
            QVERIFY(columns == 0 || line.size() < columns);
        // A line on stdout goes above the block, which is drawn again below it.
        const qsizetype before = err.text().size();
        // The removal of the block is checked without running the event loop, so it has to happen
        // within this call: two rows up, then everything below is cleared before the line goes to
        // stdout.
        output.result(0, 1, 0, OutcomeKind::Succeeded,
                      QStringLiteral("Programming was completed successfully."), 1000);
        QVERIFY(err.text().mid(before).startsWith("\x1b[2A\r\x1b[J"));
        // After the removal lastBlock() is empty, so this passes only once the block has been
        // drawn anew. The counts are still 0: they do not come from result().
        QTRY_COMPARE(lastBlock(err.text()), lines);
    }
    QVERIFY(err.text().endsWith("\x1b[2A\r\x1b[J")); // removed at the end
    QVERIFY(out.text().contains("COM3 unit 1 succeeded"));
}

// A change of the terminal's size redraws the lines at the new width.
void TestCliOutput::resizeRedraws() {
    MemoryStream out;
    MemoryStream err;
    // Read again through the reference at each redraw; changing it together with raising SIGWINCH
    // plays the part of a user resizing the window.
    int columns = 200;
    MultiOutput output(OutputMode::Plain, TwoPorts, true, out.file, err.file,
                       CliWriter::monotonicMs, [&columns] { return columns; });
    output.progress(0, 128, 256);
    output.timing(0, QStringLiteral("Elapsed time: 00:04"));
    output.timing(1, QStringLiteral("Elapsed time: 00:04"));
    QTRY_COMPARE(lastBlock(err.text()),
                 textLines({"COM3   [###############               ]  50%  Elapsed time: 00:04",
                            "COM17  Elapsed time: 00:04"}));
    // The first line takes 65 characters with its time, more than the 59 usable, and loses it; the
    // second takes 26 and stays whole.
    columns = 60;
    ::raise(SIGWINCH);
    QTRY_COMPARE(lastBlock(err.text()), textLines({"COM3   [###############               ]  50%",
                                                   "COM17  Elapsed time: 00:04"}));
    // Too narrow for any status line, so the block must be removed and not merely left as it was.
    columns = 30;
    ::raise(SIGWINCH);
    QTRY_VERIFY(lastBlock(err.text()).isEmpty());
    // No progress or timing call follows: the lines must come back from the state the output has
    // kept.
    columns = 60;
    ::raise(SIGWINCH);
    QTRY_COMPARE(lastBlock(err.text()).size(), 2);
}

// A terminal that got narrower has re-wrapped each line that no longer fits into several
// rows: the block is cleared from its first row.
void TestCliOutput::narrowerTerminalClearsRewrappedRows() {
    MemoryStream out;
    MemoryStream err;
    int columns = 100;
    StationOutput output(OutputMode::Plain, TwoPorts, true, out.file, err.file,
                         [&columns] { return columns; });
    output.state(0, BatchPort::State::Programming, 1);
    output.state(1, BatchPort::State::Programming, 1);
    output.progress(0, 1, 64, 256);
    output.progress(1, 1, 64, 256);
    // Two lines of 84 characters.
    QTRY_COMPARE(lastBlock(err.text()).value(1).size(), 84);
    // Each line of 84 characters now fills two rows of 50 columns, 50 and 34, so the block covers
    // four rows instead of two.
    columns = 50;
    const qsizetype before = err.text().size();
    ::raise(SIGWINCH);
    QTRY_VERIFY(err.text().size() > before);
    // The first thing written must be a move of four rows up. Moving up by the two lines drawn
    // would leave the top rows of the old block on the screen.
    QVERIFY2(err.text().mid(before).startsWith("\x1b[4A\r"), err.text().mid(before).constData());
    // Of the 49 usable characters the first line would need 50 even without its bar, so the short
    // form is used.
    QCOMPARE(lastBlock(err.text()), textLines({"COM3  programming 1 25% ok 0 failed 0",
                                               "COM17 programming 1 25% ok 0 failed 0"}));
}

void TestCliOutput::redrawsAtMostTenASecond_data() {
    QTest::addColumn<OutputMode>("mode");
    QTest::newRow("plain") << OutputMode::Plain;
    // Every event is a line on stdout, which a program reads: not on the status lines' terminal.
    QTest::newRow("events to a program") << OutputMode::Events;
}

// However often the progress changes, the lines are drawn at most ten times a second, and
// the last change is drawn.
void TestCliOutput::redrawsAtMostTenASecond() {
    QFETCH(OutputMode, mode);
    // Takes the thousands of event lines without storing them. The "e" closes the descriptor in
    // any program started from here.
    FILE* program = std::fopen("/dev/null", "we");
    QVERIFY(program);
    MemoryStream out;
    MemoryStream err;
    {
        StationOutput output(mode, TwoPorts, true, mode == OutputMode::Events ? program : out.file,
                             err.file, [] { return 120; });
        output.state(0, BatchPort::State::Programming, 1);
        QElapsedTimer clock;
        clock.start();
        // The event loop does not run during these 4097 calls, so a redraw left to a timer can
        // come only afterwards, while the check below waits.
        for (int block = 0; block <= 4096; ++block)
            output.progress(0, 1, block, 4096);
        const qint64 spent = clock.elapsed();
        QTRY_VERIFY(lastBlock(err.text()).value(0).contains(QLatin1String("100%")));
        // Each status line drawn ends with a line clearing and a line feed, and a redraw writes
        // one per port, so the count is divided by the number of ports.
        const qsizetype redraws = err.text().count("\x1b[K\n") / TwoPorts.size();
        // Beyond one redraw per full interval, two more are allowed: the first, at the start, and
        // the one that draws the last change after the loop. A loop lasting 2.5 intervals may thus
        // have 4.
        QVERIFY2(redraws <= spent / CliWriter::RedrawMs + 2, qPrintable(QString::number(redraws)));
    }
    // Closed only after the output that writes to it is gone.
    std::fclose(program);
}

// While a unit waits for its power cycle before the read-back, its line says what to do; the
// read-back's progress brings the bar back.
void TestCliOutput::powerCycle() {
    MemoryStream out;
    MemoryStream err;
    {
        StationOutput station(OutputMode::Plain, {QStringLiteral("COM1")}, true, out.file, err.file,
                              [] { return 0; });
        station.state(0, BatchPort::State::Programming, 1);
        // Programming ends with a full bar, which must not remain on the line while the unit waits
        // for its power cycle.
        station.progress(0, 1, 256, 256);
        station.state(0, BatchPort::State::Verifying, 1);
        // This call, not the Verifying state alone, puts the instruction on the line and takes the
        // bar away.
        station.verifying(0);
        station.timing(0, 1, QStringLiteral("Timeout: 58 seconds"));
        QTRY_COMPARE(lastBlock(err.text()),
                     textLines({"COM1  unit 1: power-cycle the unit  Timeout: 58 seconds  passed "
                                "0  failed 0"}));
        // Block 0 is enough to end the wait: the bar returns empty, and the timeout text stays
        // until another one is given.
        station.progress(0, 1, 0, 256);
        QTRY_COMPARE(lastBlock(err.text()),
                     textLines({"COM1  verifying unit 1  [                              ]   0%  "
                                "Timeout: 58 seconds  passed 0  failed 0"}));
    }
    MemoryStream bar;
    // The same sequence for several units at once, whose lines carry neither unit number nor
    // counts.
    MultiOutput several(OutputMode::Plain, TwoPorts, true, out.file, bar.file,
                        CliWriter::monotonicMs, [] { return 0; });
    several.progress(0, 256, 256);
    several.verifying(0);
    several.timing(0, QStringLiteral("Timeout: 58 seconds"));
    // A port that has reported nothing shows its bare label, with no spaces after it.
    QTRY_COMPARE(lastBlock(bar.text()),
                 textLines({"COM3   power-cycle the unit  Timeout: 58 seconds", "COM17"}));
}

// Supplies a main() with a QCoreApplication, whose event loop the redraws and the QTRY_ checks
// need, without requiring a display. The moc file is included because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestCliOutput)
#include "tst_clioutput.moc"
