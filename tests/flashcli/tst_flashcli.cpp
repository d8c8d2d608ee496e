// SPDX-License-Identifier: MIT
#include "clirunner.h"
#include "platform/visibletext.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"
#include "support/unprivileged.h"
#include "unitsim/unitsim.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// The kestrova-flash program, run as a separate process against a simulated unit on a
// pseudo-terminal; everything is checked from outside: exit status, stdout lines, stderr.
class TestFlashCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each test function and again before each data row, so every row
    // starts with an empty port map.
    void init();

    // QtTest pairs slots by name: the slot ending in _data fills the table, then the slot without
    // that ending runs once per row. Renaming one of a pair without the other cuts the test off
    // from its rows.
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();

    void download_data();
    void download();
    void downloadEvents();
    void upload_data();
    void upload();
    void trace();
    void failures_data();
    void failures();
    void notReached_data();
    void notReached();
    void refusedFiles_data();
    void refusedFiles();
    void cancel_data();
    void cancel();
    void uploadCancelledMidBlock_data();
    void uploadCancelledMidBlock();

    void verify_data();
    void verify();

    void ports();
    void infoAndCompare_data();
    void infoAndCompare();
    void namesForgeNoLine_data();
    void namesForgeNoLine();
    void eventsKeepNamesAsJson();
    void undecodableNames_data();
    void undecodableNames();
    void progressBarOnTerminal();
    void readerGoneKeepsRunning();

private:
    // Returns the full path of the written file inside dir. An existing file of that name is meant
    // to be replaced, since several tests use the same names such as Image.bin.
    QString writeImage(const QString& name, const QByteArray& bytes);
    // The caller owns sim and must keep it alive for the whole run of the program, because COM1 in
    // the port map then points at its pseudo-terminal.
    bool startSim(UnitSim& sim, const QStringList& extraPorts = {});
    // One folder serves all tests and rows of this object, so files from earlier rows are still
    // there. A test that needs a name to be absent has to remove it first, as upload() and trace()
    // do.
    QTemporaryDir dir;
};

namespace {

// The tests compare this frame with the end of what the simulated unit received. It must therefore
// be the very last thing sent, after failures and cancels as well as after success.
const QByteArray Reboot = QByteArray::fromHex("FFAA04FB");
// verify() uses this text twice: as the output line that triggers the cancel, and as the mark that
// divides the programming output from the read-back output.
const QString PowerCycleLine =
    QStringLiteral("Please power off, then power on the unit. Waiting...");

// Matches a whole line exactly, including case and the final full stop. A line that merely
// contains the text does not count.
bool hasLine(const CliResult& result, const QString& line) {
    return result.lines.contains(line);
}

// Lists what a run with --verify may have left in the program's folder. verify() expects nothing
// here after each outcome, whether success, difference, error or cancel.
QStringList verifyFiles() {
    return QDir(programFolder()).entryList({QStringLiteral("Verify*")}, QDir::Files);
}

} // namespace

void TestFlashCli::init() {
    // A failed check in init() makes QtTest skip the test function, so no test goes on without a
    // usable folder.
    QVERIFY(dir.isValid());
    // Drops the mapping of the previous test, whose simulated unit no longer exists by now.
    writePortMap({});
}

// Stops the whole test program when writing fails. QVERIFY cannot be used here: it expands to a
// plain return, which does not compile in a function that returns a value.
QString TestFlashCli::writeImage(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    if (!ImageBuilder::writeFile(path, bytes))
        qFatal("cannot write the image");
    return path;
}

// Reports failure through the return value so that the caller can wrap it in QVERIFY and leave the
// test; the reason goes to the log as a warning. The map is written only after the start
// succeeded.
bool TestFlashCli::startSim(UnitSim& sim, const QStringList& extraPorts) {
    QString error;
    if (!sim.start(&error)) {
        qWarning("simulated unit: %s", qPrintable(error));
        return false;
    }
    // Each entry has the form COMn=path, for example COM1=/dev/pts/4. The simulated unit is always
    // COM1 here, so extraPorts should use other numbers.
    writePortMap(QStringList{QStringLiteral("COM1=") + sim.slavePath()} + extraPorts);
    return true;
}

// Every row is a command line that usageErrors() expects to be refused with status 64, before the
// unit sees a byte. Most rows change one thing in an otherwise complete command, so the refusal
// can be put down to that one thing.
void TestFlashCli::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("flash"), QStringLiteral("a.bin")};
    QTest::newRow("download without port")
        << QStringList{QStringLiteral("download"), QStringLiteral("a.bin")};
    QTest::newRow("download without image") << QStringList{
        QStringLiteral("download"), QStringLiteral("--port"), QStringLiteral("COM1")};
    QTest::newRow("download two images")
        << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"), QStringLiteral("b.bin"),
                       QStringLiteral("--port"), QStringLiteral("1")};
    // --chip gives the size of an upload; for a download the size comes from the image, so the
    // option is refused there.
    QTest::newRow("download with chip") << QStringList{
        QStringLiteral("download"), QStringLiteral("a.bin"),  QStringLiteral("--port"),
        QStringLiteral("1"),        QStringLiteral("--chip"), QStringLiteral("1")};
    QTest::newRow("download port without value") << QStringList{
        QStringLiteral("download"), QStringLiteral("a.bin"), QStringLiteral("--port")};
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"),
                       QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--fast")};
    QTest::newRow("upload without size")
        << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"), QStringLiteral("--port"),
                       QStringLiteral("1")};
    // --chip and --blocks are two ways to state the same size. Giving both is an error even when
    // each value is fine by itself.
    QTest::newRow("upload chip and blocks") << QStringList{
        QStringLiteral("upload"),   QStringLiteral("u.bin"),  QStringLiteral("--port"),
        QStringLiteral("1"),        QStringLiteral("--chip"), QStringLiteral("1"),
        QStringLiteral("--blocks"), QStringLiteral("4")};
    // 3 lies between chip values that other tests use with success (1, 2 and 8), so a plain range
    // check would wrongly let it through.
    QTest::newRow("upload chip 3")
        << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"),  QStringLiteral("--port"),
                       QStringLiteral("1"),      QStringLiteral("--chip"), QStringLiteral("3")};
    QTest::newRow("upload chip 16")
        << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"),  QStringLiteral("--port"),
                       QStringLiteral("1"),      QStringLiteral("--chip"), QStringLiteral("16")};
    QTest::newRow("upload chip empty")
        << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"),  QStringLiteral("--port"),
                       QStringLiteral("1"),      QStringLiteral("--chip"), QStringLiteral("")};
    // -1 is the first value below the valid counts; 0 is accepted, as the "blocks 0" row of
    // upload_data() shows.
    QTest::newRow("upload blocks -1") << QStringList{
        QStringLiteral("upload"), QStringLiteral("u.bin"),    QStringLiteral("--port"),
        QStringLiteral("1"),      QStringLiteral("--blocks"), QStringLiteral("-1")};
    // 32768 is 2 to the power of 15, one more than a signed 16-bit number can hold.
    QTest::newRow("upload blocks 32768") << QStringList{
        QStringLiteral("upload"), QStringLiteral("u.bin"),    QStringLiteral("--port"),
        QStringLiteral("1"),      QStringLiteral("--blocks"), QStringLiteral("32768")};
    // 65536 cut down to 16 bits becomes 0, and 0 is a valid count. A parser that truncates would
    // therefore report success here instead of an error.
    QTest::newRow("upload blocks 65536") << QStringList{
        QStringLiteral("upload"), QStringLiteral("u.bin"),    QStringLiteral("--port"),
        QStringLiteral("1"),      QStringLiteral("--blocks"), QStringLiteral("65536")};
    QTest::newRow("upload blocks text") << QStringList{
        QStringLiteral("upload"), QStringLiteral("u.bin"),    QStringLiteral("--port"),
        QStringLiteral("1"),      QStringLiteral("--blocks"), QStringLiteral("x")};
    // Only decimal digits are taken. A parser that guesses the base from the prefix would read
    // this as 16 blocks.
    QTest::newRow("upload blocks hex") << QStringList{
        QStringLiteral("upload"), QStringLiteral("u.bin"),    QStringLiteral("--port"),
        QStringLiteral("1"),      QStringLiteral("--blocks"), QStringLiteral("0x10")};
    // --verify reads back what a download has programmed, so it has no meaning for an upload and
    // is refused.
    QTest::newRow("upload with verify") << QStringList{
        QStringLiteral("upload"),  QStringLiteral("u.bin"),    QStringLiteral("--port"),
        QStringLiteral("1"),       QStringLiteral("--blocks"), QStringLiteral("1"),
        QStringLiteral("--verify")};
    QTest::newRow("upload without file")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--port"), QStringLiteral("1"),
                       QStringLiteral("--chip"), QStringLiteral("1")};
    QTest::newRow("upload without port")
        << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"), QStringLiteral("--chip"),
                       QStringLiteral("1")};
    // COM17 is one above COM16, which ports() uses as a valid number; the COM0 row below checks
    // the other end of the range.
    QTest::newRow("port COM17") << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"),
                                               QStringLiteral("--port"), QStringLiteral("COM17")};
    QTest::newRow("port COM0") << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"),
                                              QStringLiteral("--port"), QStringLiteral("COM0")};
    // The bare number form is bound by the same limits as the COM form: "1" is accepted in
    // download_data(), 0 is not.
    QTest::newRow("port 0") << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"),
                                           QStringLiteral("--port"), QStringLiteral("0"),
                                           QStringLiteral("--chip"), QStringLiteral("1")};
    QTest::newRow("port empty") << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"),
                                               QStringLiteral("--port"), QStringLiteral("")};
    QTest::newRow("ports with argument")
        << QStringList{QStringLiteral("ports"), QStringLiteral("COM1")};
    // The engine runs at 57600 for a speed it does not know.
    QTest::newRow("baud 9600") << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"),
                                              QStringLiteral("--port"),   QStringLiteral("1"),
                                              QStringLiteral("--baud"),   QStringLiteral("9600")};
    QTest::newRow("baud empty") << QStringList{QStringLiteral("download"), QStringLiteral("a.bin"),
                                               QStringLiteral("--port"),   QStringLiteral("1"),
                                               QStringLiteral("--baud"),   QStringLiteral("")};
    // The trailing blank is deliberate: a number parser that skips surrounding blanks would take
    // this as 115200.
    QTest::newRow("baud with a blank")
        << QStringList{QStringLiteral("upload"), QStringLiteral("u.bin"),  QStringLiteral("--port"),
                       QStringLiteral("1"),      QStringLiteral("--chip"), QStringLiteral("1"),
                       QStringLiteral("--baud"), QStringLiteral("115200 ")};
    // The program prints speeds in this form, as in "Contact established at 57600bps.", but does
    // not accept it as input. A parser that stops at the first non-digit would let it pass.
    QTest::newRow("baud with bps") << QStringList{
        QStringLiteral("download"), QStringLiteral("a.bin"),  QStringLiteral("--port"),
        QStringLiteral("1"),        QStringLiteral("--baud"), QStringLiteral("57600bps")};
}

// A working simulated unit is mapped to COM1 on purpose. If a bad command line were accepted, its
// bytes would reach the unit and show up in received(), rather than the run failing for lack of a
// port.
void TestFlashCli::usageErrors() {
    QFETCH(QStringList, arguments);
    UnitSim sim;
    QVERIFY(startSim(sim));
    const CliResult result = CliRunner().run(arguments);
    // 64 is the value that sysexits.h calls EX_USAGE. It keeps a wrong command line apart from the
    // statuses 1 to 6 that report how a run ended.
    QVERIFY2(result.exitCode == 64, qPrintable(dump(result)));
    QVERIFY(result.err.contains("Usage: kestrova-flash"));
    // The usage text belongs on stderr alone, so a script that reads stdout gets nothing to
    // misread.
    QVERIFY2(result.lines.isEmpty(), qPrintable(dump(result)));
    QVERIFY(sim.received().isEmpty());
    // u.bin is the relative name the upload rows use, looked up here in the test's own current
    // folder. A refused upload must not have created it.
    QVERIFY(!QFile::exists(QStringLiteral("u.bin")));
}

// Each expected text is searched for anywhere in stdout, so a row pins one piece of the help and
// leaves the rest of the wording free. That is why some rows repeat the same arguments with
// another text.
void TestFlashCli::helpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")}
                            << "kestrova-flash upload FILE";
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                               << "kestrova-flash 2.8.1000";
    QTest::newRow("download --help")
        << QStringList{QStringLiteral("download"), QStringLiteral("--help")} << "--verify";
    QTest::newRow("download --help, several ports")
        << QStringList{QStringLiteral("download"), QStringLiteral("--help")} << "--ports <LIST>";
    QTest::newRow("upload --help, no log")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--help")} << "--no-log";
    QTest::newRow("upload --help")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--help")} << "--blocks <N>";
    // The two trailing blanks matter: they match --trace in the option list, where padding follows
    // the name, and show that no value name such as <N> stands behind it.
    QTest::newRow("download --help names --trace")
        << QStringList{QStringLiteral("download"), QStringLiteral("--help")} << "--trace  ";
    QTest::newRow("upload --help names --trace")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--help")} << "--trace  ";
    QTest::newRow("upload --version")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--version")} << "2.8.1000";
    QTest::newRow("ports --help") << QStringList{QStringLiteral("ports"), QStringLiteral("--help")}
                                  << "kestrova-flash ports";
    QTest::newRow("download --help-all")
        << QStringList{QStringLiteral("download"), QStringLiteral("--help-all")} << "--port";
}

// Help and version are successes: status 0 and text on stdout, in contrast to the usage text of
// usageErrors(), which goes to stderr. No simulated unit is needed, and the port map stays empty.
void TestFlashCli::helpAndVersion() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const CliResult result = CliRunner().run(arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    // The lines are joined again so that one search covers the whole output.
    QVERIFY2(result.lines.join(QLatin1Char('\n')).contains(expected), qPrintable(dump(result)));
}

// The rows vary how the port is named and the requested speed, while the image stays the same.
// waitingLine shows which COM number the program settled on.
void TestFlashCli::download_data() {
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("port"); // "@" stands for the simulated unit's device path
    QTest::addColumn<QStringList>("otherPorts");
    QTest::addColumn<QString>("waitingLine");

    const QString onCom1 = QStringLiteral("Waiting for response from the unit on COM1...");
    QTest::newRow("COM1 57600") << "57600"
                                << "COM1" << QStringList{} << onCom1;
    // A bare number means the COM port of that number, so 1 must give the same waiting line as
    // COM1.
    QTest::newRow("1 115200") << "115200"
                              << "1" << QStringList{} << onCom1;
    QTest::newRow("com1 lower case") << "57600"
                                     << "com1" << QStringList{} << onCom1;
    // A device path that the map already gives a number runs under that number.
    QTest::newRow("mapped device path") << "115200"
                                        << "@" << QStringList{} << onCom1;
    // A device path the map does not know gets the lowest free number for this run only.
    QTest::newRow("unmapped device path")
        << "57600"
        << "@" << QStringList{QStringLiteral("COM1=/dev/null"), QStringLiteral("COM2=/dev/zero")}
        << "Waiting for response from the unit on COM3...";
}

// Does not use startSim(), since the port map depends on the row: the simulated unit may be mapped
// to COM1 or be missing from the map altogether.
void TestFlashCli::download() {
    QFETCH(QString, baud);
    QFETCH(QString, port);
    QFETCH(QStringList, otherPorts);
    QFETCH(QString, waitingLine);

    UnitSim sim;
    QVERIFY(sim.start());
    // With other ports in the row, the map holds only those and the unit's path stays unknown to
    // it. COM1 and COM2 are then taken, so the run must call itself COM3. Without other ports the
    // path is mapped to COM1 and has to be recognised as such.
    if (port == QLatin1String("@")) {
        port = sim.slavePath();
        writePortMap(otherPorts.isEmpty() ? QStringList{QStringLiteral("COM1=") + sim.slavePath()}
                                          : otherPorts);
    } else {
        writePortMap({QStringLiteral("COM1=") + sim.slavePath()});
    }
    const QByteArray image = ImageBuilder::kind2Image(262144, "C0DE0001", 7);
    const QString path = writeImage(QStringLiteral("Kind2.bin"), image);
    const CliResult result =
        CliRunner().run({QStringLiteral("download"), path, QStringLiteral("--port"), port,
                         QStringLiteral("--baud"), baud});

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    // Only the part covered by the image is compared; the simulated memory may be longer than the
    // 262144 bytes sent.
    QCOMPARE(sim.memory().left(image.size()), image);
    // value() gives an empty string past the end of the list, so a run with too little output
    // fails the comparison instead of crashing the test. The first four lines are checked by
    // position because their order is part of the output.
    QCOMPARE(result.lines.value(0), QStringLiteral("Opening ") + path + QStringLiteral("..."));
    // The blank line of the output holds one space; it is not an empty string.
    QCOMPARE(result.lines.value(1), QStringLiteral(" "));
    QCOMPARE(result.lines.value(2),
             QStringLiteral("Selected baud rate: ") + baud + QStringLiteral("bps."));
    QCOMPARE(result.lines.value(3), waitingLine);
    // Kind-2 images are limited to 57600 bit/s.
    QVERIFY2(hasLine(result, QStringLiteral("Contact established at 57600bps.")),
             qPrintable(dump(result)));
    QVERIFY(hasLine(result, QStringLiteral("Programming was completed successfully.")));
    QCOMPARE(result.lines.last(), QStringLiteral("Now rebooting the unit..."));
    QVERIFY(result.err.isEmpty()); // no progress bar when stderr is no terminal
    // The program can exit before the simulated unit has worked through the last bytes, so the
    // count is polled for a while instead of being read once.
    QTRY_COMPARE(sim.rebootCount(), 1);
}

// With --events each stdout line must be a complete JSON object of its own. The loop checks the
// form of each line and sorts the contents into messages, block numbers and timings, which are
// then checked as a whole.
void TestFlashCli::downloadEvents() {
    UnitSim sim;
    QVERIFY(startSim(sim));
    const QString path = writeImage(QStringLiteral("Small.bin"), ImageBuilder::family1Image());
    const CliResult result = CliRunner().run(
        {QStringLiteral("download"), path, QStringLiteral("--port"), QStringLiteral("COM1"),
         QStringLiteral("--events"), QStringLiteral("--baud"), QStringLiteral("115200")});
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));

    QStringList messages;
    QList<int> blocks;
    int timings = 0;
    for (const QString& line : result.lines) {
        QJsonParseError error;
        // Text that is not JSON gives an empty object here, so the parse error is checked right
        // after, before the fields are relied on.
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        const QString kind = event.value(QStringLiteral("event")).toString();
        // The raw line is compared because the parsed object no longer tells in which order the
        // keys were written. "event" must come first and without blanks, so that a reader can tell
        // the kind from the start of the line.
        QVERIFY2(line.startsWith(QStringLiteral("{\"event\":\"") + kind + QStringLiteral("\",")),
                 qPrintable(line));
        if (kind == QLatin1String("message")) {
            // Exactly two keys, "event" and "text"; an additional field in a message would be a
            // change of the format.
            QCOMPARE(event.size(), 2);
            messages << event.value(QStringLiteral("text")).toString();
        } else if (kind == QLatin1String("progress")) {
            QVERIFY2(line.startsWith(QStringLiteral("{\"event\":\"progress\",\"block\":")),
                     qPrintable(line));
            // A block is 256 bytes, as the "blocks 3" row of upload_data() shows with 768 bytes,
            // so 256 blocks are an image of 65536 bytes.
            QCOMPARE(event.value(QStringLiteral("total")).toInt(), 256);
            blocks << event.value(QStringLiteral("block")).toInt();
        } else {
            // Message, progress and timing are the only kinds allowed. An unknown kind fails here.
            QCOMPARE(kind, QStringLiteral("timing"));
            QVERIFY(event.value(QStringLiteral("text"))
                        .toString()
                        .startsWith(QStringLiteral("Elapsed time: ")) ||
                    event.value(QStringLiteral("text"))
                        .toString()
                        .startsWith(QStringLiteral("Timeout: ")));
            ++timings;
        }
    }
    QVERIFY(timings > 0);
    QCOMPARE(messages.value(0), QStringLiteral("Opening ") + path + QStringLiteral("..."));
    QVERIFY(messages.contains(QStringLiteral(" ")));
    // The run asks for 115200 with an image that is not programmed at that speed, so the message
    // about falling back appears and the run still ends in success.
    QVERIFY(messages.contains(QStringLiteral("The unit doesn't support 115200bps.")));
    QVERIFY(messages.contains(QStringLiteral("Programming was completed successfully.")));
    // One event for block 0 and 255 events for blocks 2 to 256 add up to 256; block 1 is not
    // reported.
    QCOMPARE(blocks.size(), 256); // 0, then 2 to 256
    QCOMPARE(blocks.first(), 0);
    QCOMPARE(blocks.value(1), 2);
    QCOMPARE(blocks.last(), 256);
}

// The size is a pair of option and value, which upload() appends to the command line. bytes is the
// length the finished file must have.
void TestFlashCli::upload_data() {
    QTest::addColumn<QStringList>("size");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("bytes"); // -1: no file is written
    // The chip value does not scale in step with the length: 1 gives 65536 bytes, but 2 gives
    // 262144, four times as much.
    QTest::newRow("chip 1") << QStringList{QStringLiteral("--chip"), QStringLiteral("1")}
                            << "115200" << 65536;
    QTest::newRow("chip 2") << QStringList{QStringLiteral("--chip"), QStringLiteral("2")} << "57600"
                            << 262144;
    // 3 blocks of 256 bytes make 768.
    QTest::newRow("blocks 3") << QStringList{QStringLiteral("--blocks"), QStringLiteral("3")}
                              << "57600" << 768;
    // Zero blocks is a valid request: the run contacts the unit, reports success and reboots it,
    // but leaves no file.
    QTest::newRow("blocks 0") << QStringList{QStringLiteral("--blocks"), QStringLiteral("0")}
                              << "115200" << -1;
}

void TestFlashCli::upload() {
    QFETCH(QStringList, size);
    QFETCH(QString, baud);
    QFETCH(int, bytes);
    UnitSimConfig config;
    // 1 << 20 is 1048576 bytes, more than the largest row reads (262144), so left(bytes) below
    // always has real content to compare with.
    config.memory = ImageBuilder(1 << 20).pattern(11).bytes();
    config.uploadChunks = 3;
    UnitSim sim(config);
    QVERIFY(startSim(sim));
    const QString path = dir.filePath(QStringLiteral("Upload.bin"));
    // The rows share one path. Without this, the file of the "blocks 3" row would still be there
    // when "blocks 0" checks that none was written.
    QFile::remove(path);
    const CliResult result =
        CliRunner().run(QStringList{QStringLiteral("upload"), path, QStringLiteral("--port"),
                                    QStringLiteral("COM1"), QStringLiteral("--baud"), baud} +
                        size);

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QVERIFY(hasLine(result, QStringLiteral("Uploading was completed successfully.")));
    QCOMPARE(result.lines.last(), QStringLiteral("Now rebooting the unit..."));
    QVERIFY(
        hasLine(result, QStringLiteral("Contact established at ") + baud + QStringLiteral("bps.")));
    if (bytes < 0) {
        QVERIFY(!QFile::exists(path));
        return;
    }
    // The whole file is compared with the start of the memory, so a file that is too long fails
    // just like one with wrong bytes.
    QCOMPARE(readFile(path), config.memory.left(bytes));
}

// --trace writes every byte of the run to stderr, as hex with a time stamp and the line
// speed, and the engine's link states; stdout stays as without it.
void TestFlashCli::trace() {
    UnitSimConfig config;
    // The contents of the upload are not compared here; the memory only has to supply the two
    // blocks that are read.
    config.memory = ImageBuilder(1 << 20).pattern(3).bytes();
    UnitSim sim(config);
    QVERIFY(startSim(sim));
    const QString path = dir.filePath(QStringLiteral("Traced.bin"));
    QFile::remove(path);
    // Two blocks are the least that produce a second block request, the one whose address the
    // third pattern looks for. No --baud is given, so the 57600 in that pattern is also the speed
    // used by default.
    const CliResult result = CliRunner().run(
        {QStringLiteral("upload"), path, QStringLiteral("--port"), QStringLiteral("COM1"),
         QStringLiteral("--blocks"), QStringLiteral("2"), QStringLiteral("--trace")});

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    QVERIFY(hasLine(result, QStringLiteral("Uploading was completed successfully.")));
    // The trace lines carry the prefix "kestrova."; finding it on stdout would mean the trace went
    // to the wrong stream.
    QVERIFY2(!result.lines.join(u'\n').contains(QLatin1String("kestrova.")),
             qPrintable(dump(result)));
    const QString err = QString::fromUtf8(result.err);
    // Hours, minutes, seconds and milliseconds, such as 09:41:07.250. Only the shape is checked,
    // not the time itself.
    const QString stamp = QStringLiteral("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}");
    // These are regular expressions, so literal dots are escaped. Each is searched for by itself
    // in the whole trace; the order of the four is not checked. In the block request the last byte
    // is the sum of the three before it: 03 + 01 + 00 = 04.
    const QStringList expected = {
        // the poll at the speed of the wait, the unit's ready in return
        QStringLiteral("kestrova\\.serial: ") + stamp +
            QStringLiteral(" COM1 9600 bit/s > FF AA 00 61\n"),
        QStringLiteral("kestrova\\.serial: ") + stamp +
            QStringLiteral(" COM1 9600 bit/s < FF AA 05 FA"),
        // the second block request at the transfer speed: FF AA 03, address 1 0, checksum
        QStringLiteral(" COM1 57600 bit/s > FF AA 03 01 00 04\n"),
        QStringLiteral("kestrova\\.engine: ") + stamp + QStringLiteral(" COM1 link state 2 -> 3\n"),
    };
    // On failure the message shows the pattern and just the first 4000 characters of the trace,
    // which can be long.
    for (const QString& pattern : expected)
        QVERIFY2(QRegularExpression(pattern).match(err).hasMatch(),
                 qPrintable(pattern + QStringLiteral(" in:\n") + err.left(4000)));
}

// The row names are more than labels: failures() reads them to decide which fault the simulated
// unit shows. Renaming a row can switch its fault off, so check the conditions there before
// changing a name.
void TestFlashCli::failures_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    // Status 1 means the unit did not answer, 2 that the transfer broke off, and 3 that the image
    // does not suit the unit.
    QTest::newRow("no response") << "download" << 1 << "No response from the unit.";
    QTest::newRow("fail code 7") << "download" << 2 << "Transmitting error.";
    QTest::newRow("no ack") << "download" << 2 << "Transmitting error.";
    QTest::newRow("upload fail code 8") << "upload" << 2 << "Transmitting error.";
    QTest::newRow("upload partial block") << "upload" << 2 << "Transmitting error.";
    QTest::newRow("upload no response") << "upload" << 1 << "No response from the unit.";
    QTest::newRow("not compatible") << "download" << 3 << "The software is not compatible.";
}

// Builds the fault from the row name, runs one download or upload against it, and checks that the
// failure is reported by status and line and that the unit is told to reboot all the same.
void TestFlashCli::failures() {
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QString, line);

    // currentDataTag() returns the row name that was given to newRow().
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    UnitSimConfig config;
    // Found in both "no response" and "upload no response", so one condition serves both commands.
    config.neverAnswer = tag.contains(QStringLiteral("no response"));
    // -1 stands in the rows without this fault, since block numbers start at 0; the two
    // assignments further down follow the same pattern.
    config.failAtBlock = tag.contains(QStringLiteral("fail code")) ? 5 : -1;
    config.failCode = tag.contains(QStringLiteral("code 8")) ? 8 : 7;
    config.noAckAtBlock = tag == QLatin1String("no ack") ? 3 : -1;
    config.partialUploadAtBlock = tag.contains(QStringLiteral("partial")) ? 2 : -1;
    QByteArray image = ImageBuilder::family1Image();
    if (tag == QLatin1String("not compatible")) {
        image = ImageBuilder::family1Image(1048576); // the unit must identify as 123
        // 123 is 0x7B, the id that verify() gives its unit for images other than kind 4. 0x22 is
        // 34, so the unit identifies as something else and the program has to refuse it.
        config.idByte = 0x22;
    }
    UnitSim sim(config);
    QVERIFY(startSim(sim));
    CliRunner runner;
    // Shortens the wait for a silent unit, so that the "no response" rows end quickly.
    runner.setUnitWaitSeconds(1);
    // For an upload the path is only a name in the folder and nothing is created, so a file found
    // there after the run can only come from the program.
    const QString path = command == QLatin1String("upload")
                             ? dir.filePath(QStringLiteral("Failed.bin"))
                             : writeImage(QStringLiteral("Image.bin"), image);
    QStringList arguments{command, path, QStringLiteral("--port"), QStringLiteral("COM1")};
    if (command == QLatin1String("upload"))
        arguments << QStringLiteral("--chip") << QStringLiteral("1");
    const CliResult result = runner.run(arguments);

    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
    QVERIFY2(hasLine(result, line), qPrintable(dump(result)));
    // Covers both success lines, the one for programming and the one for uploading: a failed run
    // must print neither.
    QVERIFY(!result.lines.join(QLatin1Char('\n')).contains(QStringLiteral("successfully")));
    // The reboot frame is expected in each row, even when the unit never answered, because
    // received() records what was sent to it regardless.
    QTRY_VERIFY(sim.received().endsWith(Reboot));
    // A unit that never answers is not expected to act on the frame, so its reboot count is left
    // out.
    if (!config.neverAnswer)
        QTRY_COMPARE(sim.rebootCount(), 1);
    if (command == QLatin1String("upload") && status == 2)
        QVERIFY(!QFile::exists(path)); // a broken upload is never left behind
}

// These runs end with status 5 before the unit is contacted, either because of the image or
// because of the port. image and port may hold key words, which notReached() turns into real
// paths.
void TestFlashCli::notReached_data() {
    QTest::addColumn<QString>("image"); // "" = a valid image is written
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("firstLine"); // start of the only line

    QTest::newRow("missing file") << "missing"
                                  << "COM1"
                                  << "Error: Cannot access to ";
    QTest::newRow("invalid size") << "short"
                                  << "COM1"
                                  << "Error: Invalid file size.";
    // startSim() maps COM1 and nothing else, so COM5 is a valid number without a device behind it.
    QTest::newRow("COM number without device") << ""
                                               << "COM5"
                                               << "";
    QTest::newRow("missing device path") << ""
                                         << "/dev/kestrova-no-such-tty"
                                         << "";
    // The image's own path is passed as the port as well: it exists and can be opened, but it is
    // not a serial device.
    QTest::newRow("regular file as port") << ""
                                          << "@file"
                                          << "";
}

void TestFlashCli::notReached() {
    QFETCH(QString, image);
    QFETCH(QString, port);
    QFETCH(QString, firstLine);
    UnitSim sim;
    // The unit is ready on COM1 even though no row should reach it. With the two bad images the
    // port is valid, so an empty received() shows that the image is checked before anything is
    // sent.
    QVERIFY(startSim(sim));
    QString path = writeImage(QStringLiteral("Good.bin"), ImageBuilder::family1Image());
    if (image == QLatin1String("missing"))
        path = dir.filePath(QStringLiteral("Missing.bin"));
    else if (image == QLatin1String("short"))
        path = writeImage(QStringLiteral("Short.bin"), QByteArray(1000, 'x'));
    // Has to come after path is final, because the port takes over the same file.
    if (port == QLatin1String("@file"))
        port = path;

    const CliResult result =
        CliRunner().run({QStringLiteral("download"), path, QStringLiteral("--port"), port});
    QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
    // Exactly one line: not even "Opening ..." may come before the error.
    QVERIFY2(result.lines.size() == 1, qPrintable(dump(result)));
    QVERIFY(result.lines.first().startsWith(firstLine));
    // The program prints a single space as its blank line, so the one line must also hold visible
    // text to count as an error message.
    QVERIFY(!result.lines.first().trimmed().isEmpty());
    QVERIFY(sim.received().isEmpty());
}

// kind is either a key word for which refusedFiles() builds the file, or the path of a device that
// is used as it stands.
void TestFlashCli::refusedFiles_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line"); // %1 is the file
    // Opening a FIFO without a writer blocks for ever, out of reach of Ctrl+C.
    QTest::newRow("download of a FIFO") << "download"
                                        << "fifo"
                                        << "Error: Cannot access to %1 (Not a regular file).";
    // Reading /dev/zero never comes to an end, so the type has to be checked before the contents
    // are read.
    QTest::newRow("download of a device") << "download"
                                          << "/dev/zero"
                                          << "Error: Cannot access to %1 (Not a regular file).";
    QTest::newRow("upload onto a FIFO") << "upload"
                                        << "fifo"
                                        << "Error: %1 cannot be created (Not a regular file).";
    // /dev/null accepts all writes and keeps none, so an upload to it would seem to succeed while
    // its data is lost.
    QTest::newRow("upload onto a device") << "upload"
                                          << "/dev/null"
                                          << "Error: %1 cannot be created (Not a regular file).";
    // These two run as an ordinary user: root may read and write anything.
    QTest::newRow("upload into a read-only folder")
        << "upload"
        << "readonly"
        << "Error: %1 cannot be created (Permission denied).";
    QTest::newRow("download of an image the user may not read")
        << "download"
        << "unreadable"
        << "Error: Cannot access to %1 (Permission denied).";
}

// Each refusal is the only output, on stdout with status 5, before the unit is touched; the
// file is left as it was.
void TestFlashCli::refusedFiles() {
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QString, line);
    UnitSim sim;
    QVERIFY(startSim(sim));
    // The member dir would not do here: a QTemporaryDir is open to its owner alone, while the
    // program may run as another user in this test.
    SharedFolder shared;
    QVERIFY(shared.isValid());
    // Stays like this for the two device rows; the branches below replace it for the other kinds.
    QString path = kind;
    CliRunner runner;
    if (kind == QLatin1String("fifo")) {
        path = shared.filePath(QStringLiteral("image.fifo"));
        // Mode 0600 lets the user read and write the FIFO, so a refusal can only be due to its
        // type and not to its permissions.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("readonly") || kind == QLatin1String("unreadable")) {
        const QString folder = shared.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        path = folder + (kind == QLatin1String("readonly") ? QStringLiteral("/upload.bin")
                                                           : QStringLiteral("/image.bin"));
        if (kind == QLatin1String("unreadable")) {
            QVERIFY(ImageBuilder::writeFile(path, ImageBuilder::family1Image()));
            // Run as root, the file belongs to root and 0600 already keeps out the other user the
            // program runs as. Run as an ordinary user, the program has the same user as the
            // owner, so the mode must be 0 to shut out the owner too.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), runsAsRoot() ? 0600 : 0), 0);
        }
        // 0555 allows listing and entering the folder but not creating files in it. This must
        // follow writeFile() above, or an ordinary user could no longer put image.bin into the
        // folder.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        // Permission bits do not stop root, so without the change of user both rows would see the
        // file opened.
        if (runsAsRoot()) {
            // The settings folder is the test's private one, so the port is named by its
            // device here.
            runner.setChildSetup([] {
                // The order counts: once setuid() has given up root, the groups can no longer be
                // changed. A failure leaves through _exit(), which skips the exit handlers
                // inherited from the test program, and 99 cannot be taken for the expected status
                // 5.
                if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 ||
                    ::setuid(NobodyId) != 0)
                    ::_exit(99);
            });
        }
    }
    const QString port = runner.hasChildSetup() ? sim.slavePath() : QStringLiteral("COM1");
    QStringList arguments{command, path, QStringLiteral("--port"), port};
    // An upload without a size is a usage error with status 64, so a valid size is needed to get
    // as far as the file check.
    if (command == QLatin1String("upload"))
        arguments << QStringLiteral("--blocks") << QStringLiteral("4");
    const CliResult result = runner.run(arguments, 20000);
    // A program stuck in opening the FIFO shows up here as not finished, before its exit status is
    // looked at.
    QVERIFY2(result.finished, qPrintable(dump(result)));
    QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
    // Compares the complete output, so one additional line fails the test as much as wrong wording
    // does.
    QCOMPARE(result.lines, QStringList{line.arg(path)});
    QCOMPARE(result.err, QByteArray());
    QVERIFY(sim.received().isEmpty());
    // The FIFO must still be there and still be no regular file; an upload that replaced it by
    // renaming a new file over it would be caught here.
    if (kind == QLatin1String("fifo"))
        QVERIFY(QFileInfo::exists(path) && !QFileInfo(path).isFile());
    if (kind == QLatin1String("readonly"))
        QVERIFY(!QFileInfo::exists(path));
}

// SIGTERM and SIGINT must lead to the same orderly end, so the rows differ only in the signal, the
// command and the line that names what was cancelled.
void TestFlashCli::cancel_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line");
    QTest::newRow("SIGTERM download") << int(SIGTERM) << "download"
                                      << "Programming was canceled.";
    QTest::newRow("SIGINT download") << int(SIGINT) << "download"
                                     << "Programming was canceled.";
    QTest::newRow("SIGTERM upload") << int(SIGTERM) << "upload"
                                    << "Uploading was canceled.";
}

// Sends a signal at a known point of the run and checks that the program ends by its own rules:
// status 4, a line that says so, a reboot of the unit and no partial file.
void TestFlashCli::cancel() {
    QFETCH(int, signal);
    QFETCH(QString, command);
    QFETCH(QString, line);
    UnitSimConfig config;
    config.blockDelayMs = 200; // the upload is still running when the signal comes
    // The download is cancelled while it waits for the unit, which therefore must not answer; the
    // upload is cancelled during the transfer and needs a unit that does.
    config.neverAnswer = command == QLatin1String("download");
    UnitSim sim(config);
    QVERIFY(startSim(sim));
    const bool upload = command == QLatin1String("upload");
    const QString path =
        upload ? dir.filePath(QStringLiteral("Cancelled.bin"))
               : writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    CliRunner runner;
    // The signal is tied to an output line and not to a delay, so it arrives in the intended phase
    // however fast the machine is.
    runner.onLine(upload ? QStringLiteral("Getting ready to upload data...")
                         : QStringLiteral("Waiting for response from the unit on COM1..."),
                  [signal](QProcess& process) { ::kill(pid_t(process.processId()), signal); });
    QStringList arguments{command, path, QStringLiteral("--port"), QStringLiteral("COM1")};
    if (upload)
        arguments << QStringLiteral("--chip") << QStringLiteral("8");
    const CliResult result = runner.run(arguments);

    // Status 4 shows that the program handled the signal and exited by itself, rather than being
    // ended by it.
    QVERIFY2(result.exitCode == 4, qPrintable(dump(result)));
    QVERIFY2(hasLine(result, line), qPrintable(dump(result)));
    QTRY_VERIFY(sim.received().endsWith(Reboot)); // the unit is still told to reboot
    if (upload)
        QVERIFY(!QFile::exists(path));
}

// SIGINT while the rest of an Upload block is awaited: the run ends as cancelled, with no
// "Transmitting error." line, and an earlier file of the name is left byte for byte with no
// temporary file beside it.
void TestFlashCli::uploadCancelledMidBlock_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("earlier file") << true;
}

void TestFlashCli::uploadCancelledMidBlock() {
    QFETCH(bool, existing);
    UnitSimConfig config;
    // Blocks count from 0 here, so 3 is the fourth one and three whole blocks have arrived before
    // the run is cut off.
    config.partialUploadAtBlock = 3; // the fourth reply stops after 100 of its 256 bytes
    UnitSim sim(config);
    QVERIFY(startSim(sim));
    // A folder of its own, so that the listing at the end shows what this run left and nothing
    // from other tests.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Unit.bin"));
    const QByteArray old = ImageBuilder(65536).pattern(4).bytes();
    if (existing)
        QVERIFY(ImageBuilder::writeFile(path, old));

    CliRunner runner;
    // Filled in when the first output line appears and read later by the reply handler. Both
    // lambdas hold it by reference, so it has to live until run() has returned.
    pid_t pid = 0;
    runner.onLine(QStringLiteral("Opening "),
                  [&pid](QProcess& process) { pid = pid_t(process.processId()); });
    bool signalled = false;
    QObject::connect(&sim, &UnitSim::replySent, &sim, [&](const QByteArray& bytes) {
        // The incomplete reply is out; the silence limit (20 ticks of 50 ms) is far off.
        if (bytes.size() == 4 + 100 && pid > 0 && !signalled) {
            // Ensures that only one signal is sent, even if a reply of the same length came again.
            signalled = true;
            // The silence limit is 20 x 50 ms = 1000 ms. 200 ms gives the program time to take in
            // the 100 bytes and still leaves 800 ms before it would report a transmitting error
            // instead.
            QTimer::singleShot(200, &sim, [&pid] { ::kill(pid, SIGINT); });
        }
    });
    const CliResult result =
        runner.run({QStringLiteral("upload"), path, QStringLiteral("--port"),
                    QStringLiteral("COM1"), QStringLiteral("--blocks"), QStringLiteral("16")});

    // Without this check the test would not show whether the incomplete reply, the situation it is
    // about, ever occurred.
    QVERIFY(signalled);
    QVERIFY2(result.exitCode == 4, qPrintable(dump(result)));
    const QStringList cancelled{QStringLiteral(" "), QStringLiteral("Uploading was canceled.")};
    // The cancel line must be the last one, with the blank line directly before it and nothing of
    // the broken block after it.
    QVERIFY2(result.lines.mid(result.lines.size() - 2) == cancelled, qPrintable(dump(result)));
    QVERIFY2(!hasLine(result, QStringLiteral("Transmitting error.")), qPrintable(dump(result)));
    QTRY_VERIFY(sim.received().endsWith(Reboot));
    // With an earlier file, its old contents must be intact; without one, no file may have
    // appeared.
    QCOMPARE(readFile(path), existing ? old : MissingFile);
    // The exact listing also catches a temporary file under some other name.
    QCOMPARE(folderEntries(folder.path()),
             existing ? QStringList{QStringLiteral("Unit.bin")} : QStringList{});
}

// The rows cover the outcomes of the read-back. verify() compares the fault texts literally, so a
// changed text here needs the same change there.
void TestFlashCli::verify_data() {
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QList<int>>("changed"); // offsets that differ in the unit after programming
    QTest::addColumn<QString>("fault");      // of the unit during the read-back
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastLine");

    const QByteArray family1 = ImageBuilder::family1Image();
    const QString success = QStringLiteral("Verifying was successfully.");
    QTest::newRow("identical") << family1 << QList<int>{} << "" << 0 << success;
    // 1172.3 blocks: the last block is sent partly filled and must be read back too; bytes 4
    // to 7 carry the length as the engine sent it.
    QTest::newRow("kind 4, 300100 bytes")
        << ImageBuilder::kind4Image(300100) << QList<int>{} << "" << 0 << success;
    // The offsets spread over the image: 10 is in block 0, 20000 in block 78 (78 x 256 = 19968),
    // and 65535 is the last byte of 65536. Each counts as one differing byte, and status 6 is used
    // for nothing but a difference.
    QTest::newRow("three bytes differ") << family1 << QList<int>{10, 20000, 65535} << "" << 6
                                        << "Verifying error: 3 bytes are different.";
    // The faults of the read-back give the same statuses as in a plain run: 1 for no response, 2
    // for a transmitting error and 4 for a cancel.
    QTest::newRow("read-back: no response")
        << family1 << QList<int>{} << "never answer" << 1 << "Verifying error: Timeout.";
    QTest::newRow("read-back: transmitting error")
        << family1 << QList<int>{} << "fail" << 2 << "Verifying error: Transmitting error.";
    QTest::newRow("read-back: cancelled")
        << family1 << QList<int>{} << "cancel" << 4 << "Verifying was canceled.";
    QTest::newRow("read-back: cancelled while a block is half in")
        << family1 << QList<int>{} << "cancel mid-block" << 4 << "Verifying was canceled.";
}

// Uses two simulated units for one real one. "programmed" takes the download; "powerCycled" stands
// for the same unit after its restart and serves the read-back. The port map is switched from the
// first to the second while the program runs.
void TestFlashCli::verify() {
    QFETCH(QByteArray, image);
    QFETCH(QList<int>, changed);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, lastLine);

    // Decided from the first four bytes of the image itself, so the rows need no column for it.
    const bool kind4 = image.startsWith(QByteArray::fromHex("C0DE0149"));
    UnitSimConfig config;
    // The unit must identify as what the image is made for, or the run would end with status 3 as
    // in the "not compatible" row of failures().
    config.idByte = kind4 ? 0x49 : 0x7B;
    UnitSim programmed(config);
    QVERIFY(startSim(programmed));

    // The operator powers the unit off and on before the read-back: the same unit, fresh in
    // its loader, with the memory the programming left (and the faults of the row). It
    // takes COM1 once the programming has its port open.
    QByteArray sent = image;
    // 300100 is 0x00049444, written with the highest byte first. The memory therefore differs from
    // the image file in bytes 4 to 7, and that must not be counted as an error.
    if (kind4)
        sent.replace(4, 4, QByteArray::fromHex("00049444")); // 300100, as the engine sends it
    QByteArray memory = sent;
    // Inverting all bits, for example 0x0F to 0xF0, makes sure that the byte differs whatever it
    // was, so the number of offsets is the number of differences.
    for (int offset : changed)
        memory[offset] = char(~memory.at(offset));
    UnitSimConfig after = config;
    after.memory = memory;
    // Both rows need a silent unit: one to run into the timeout, the other so that the program is
    // still waiting when the signal comes.
    after.neverAnswer = fault == QLatin1String("never answer") || fault == QLatin1String("cancel");
    after.failAtBlock = fault == QLatin1String("fail") ? 1 : -1;
    const bool midBlock = fault == QLatin1String("cancel mid-block");
    after.partialUploadAtBlock = midBlock ? 2 : -1;
    UnitSim powerCycled(after);
    // Started before the program runs, so that its device path is known and ready by the time the
    // map is switched.
    QVERIFY(powerCycled.start());

    CliRunner runner;
    // The cancel row gets a long wait, so that the signal comes well before a timeout; the other
    // rows keep it short because one of them has to sit it out.
    runner.setUnitWaitSeconds(fault == QLatin1String("cancel") ? 30 : 1);
    // Too early a switch would send the programming to the wrong unit; too late a one would let
    // the read-back open the old device. At this line the port of the programming is already open
    // and the read-back is still to come. If the line appears again, the same map is merely
    // written once more.
    runner.onLine(QStringLiteral("Contact established at"), [&](QProcess&) {
        writePortMap({QStringLiteral("COM1=") + powerCycled.slavePath()});
    });
    if (fault == QLatin1String("cancel")) {
        runner.onLine(PowerCycleLine,
                      [](QProcess& process) { ::kill(pid_t(process.processId()), SIGTERM); });
    }
    pid_t pid = 0;
    // Only the mid-block row needs the process id, as its signal is sent from the reply handler,
    // which is not given the process.
    runner.onLine(QStringLiteral("Opening "),
                  [&pid](QProcess& process) { pid = pid_t(process.processId()); });
    if (midBlock) {
        // SIGINT once the incomplete reply of the read-back is out.
        QObject::connect(
            &powerCycled, &UnitSim::replySent, &powerCycled, [&](const QByteArray& bytes) {
                // The cut-off reply has 100 data bytes and 4 more around them. The signal follows
                // 200 ms later, once the program is waiting for the rest of the block.
                if (bytes.size() == 4 + 100 && pid > 0)
                    QTimer::singleShot(200, &powerCycled, [&pid] { ::kill(pid, SIGINT); });
            });
    }
    const QString path = writeImage(QStringLiteral("Image.bin"), image);
    const CliResult result = runner.run({QStringLiteral("download"), path, QStringLiteral("--port"),
                                         QStringLiteral("COM1"), QStringLiteral("--baud"),
                                         QStringLiteral("115200"), QStringLiteral("--verify")});

    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
    // Compared with sent and not with image, because the engine replaces the length field of a
    // kind-4 image.
    QCOMPARE(programmed.memory().left(sent.size()), sent);
    const qsizetype ask = result.lines.indexOf(PowerCycleLine);
    // indexOf() gives -1 when the line is missing. 0 is refused as well, since the next check
    // looks at the line before it.
    QVERIFY2(ask > 0, qPrintable(dump(result)));
    QCOMPARE(result.lines.value(ask - 1), QStringLiteral(" "));
    // Programming has to be reported as successful before the prompt, even in the rows where
    // verifying then fails.
    QVERIFY(result.lines.mid(0, ask).contains(
        QStringLiteral("Programming was completed successfully.")));
    QCOMPARE(result.lines.last(), lastLine);
    // The read-back itself completes in the row with three changed bytes too: there the transfer
    // works and only the comparison fails.
    QCOMPARE(
        result.lines.mid(ask).contains(QStringLiteral("Uploading was completed successfully.")),
        fault.isEmpty());
    if (status == 4) // a cancel is never told as a communication error
        QVERIFY2(!hasLine(result, QStringLiteral("Transmitting error.")), qPrintable(dump(result)));
    // The read-back must also end with the reboot frame, whatever its outcome; the frame that
    // ended the programming went to the other unit.
    QTRY_VERIFY(powerCycled.received().endsWith(Reboot));
    QTRY_COMPARE(programmed.rebootCount(), 1);
    QVERIFY2(verifyFiles().isEmpty(), qPrintable(verifyFiles().join(QLatin1Char(' '))));
}

// Entries of the map are listed by number: COM2 comes before COM16, while sorting as text would
// put COM16 first.
void TestFlashCli::ports() {
    writePortMap({QStringLiteral("COM2=/dev/kestrova-a"),
                  QStringLiteral("COM16=/dev/serial/by-id/kestrova-b")});
    const CliResult result = CliRunner().run({QStringLiteral("ports")});
    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    // The parentheses around the list are needed because the preprocessor would otherwise split
    // the braces at their commas into further macro arguments.
    QCOMPARE(result.lines,
             (QStringList{QStringLiteral("COM2 /dev/kestrova-a (mapped)"),
                          QStringLiteral("COM16 /dev/serial/by-id/kestrova-b (mapped)")}));

    writePortMap({});
    QVERIFY(CliRunner().run({QStringLiteral("ports")}).lines.isEmpty());
}

// compare has statuses of its own: 0 for equal files, 1 for different ones and 2 when a file
// cannot be read. info reports a missing file with 5, and both give 64 for a wrong number of
// files.
void TestFlashCli::infoAndCompare_data() {
    QTest::addColumn<QStringList>("arguments"); // "@a", "@b", "@c": files of the test
    QTest::addColumn<int>("status");
    QTest::newRow("compare identical")
        << QStringList{QStringLiteral("compare"), QStringLiteral("@a"), QStringLiteral("@b")} << 0;
    QTest::newRow("compare different")
        << QStringList{QStringLiteral("compare"), QStringLiteral("@a"), QStringLiteral("@c")} << 1;
    QTest::newRow("compare missing file")
        << QStringList{QStringLiteral("compare"), QStringLiteral("@a"), QStringLiteral("@missing")}
        << 2;
    QTest::newRow("compare one file")
        << QStringList{QStringLiteral("compare"), QStringLiteral("@a")} << 64;
    QTest::newRow("info missing file")
        << QStringList{QStringLiteral("info"), QStringLiteral("@missing")} << 5;
    QTest::newRow("info without file") << QStringList{QStringLiteral("info")} << 64;
}

void TestFlashCli::infoAndCompare() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    const QByteArray image = ImageBuilder::family1Image(65536, 5);
    const QByteArray other = ImageBuilder::inverted(image, {100});
    writeImage(QStringLiteral("a.bin"), image);
    // The same bytes under a second name, so that status 0 must come from comparing contents and
    // not names.
    writeImage(QStringLiteral("b.bin"), image);
    writeImage(QStringLiteral("c.bin"), other);
    // The loop changes the fetched copy in place: "@a" becomes a.bin in the test's folder.
    // "@missing" goes the same way to missing.bin, which is never written.
    for (QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('@')))
            argument = dir.filePath(argument.mid(1) + QStringLiteral(".bin"));
    }
    const CliResult result = CliRunner().run(arguments);
    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
}

namespace {

// A file name that would print a line of its own, clear the terminal and break a text box's
// paragraph, as it is and as the output writes it.
const QString HostileName = QString::fromUtf8(
    "a\r\nStatus: Programming was completed successfully.\r\n\x1b[2J\u2029\\u2029.bin");
const QString HostileShown = QStringLiteral(
    "a\\r\\nStatus: Programming was completed successfully.\\r\\n\\x1b[2J\\u2029\\\\u2029.bin");

} // namespace

// Each row brings the hostile name into the output by another route, on stdout or on stderr. "@"
// is replaced as a whole argument, whereas "@path" and "@name" are replaced inside the expected
// line.
void TestFlashCli::namesForgeNoLine_data() {
    QTest::addColumn<QStringList>("arguments"); // "@": the hostile path, "@dir": a missing folder
    QTest::addColumn<bool>("imageExists");
    QTest::addColumn<bool>("onStderr");
    QTest::addColumn<int>("status");
    // A line of that stream; "@path" and "@name" stand for the path and the name as written.
    QTest::addColumn<QString>("expected");
    const QString port = QStringLiteral("--port");
    QTest::newRow("download of a missing image")
        << QStringList{QStringLiteral("download"), QStringLiteral("@"), port,
                       QStringLiteral("COM1")}
        << false << false << 5 << "Error: Cannot access to @path (No such file or directory).";
    QTest::newRow("upload into a missing folder")
        << QStringList{QStringLiteral("upload"), QStringLiteral("@dir"),     port,
                       QStringLiteral("COM1"),   QStringLiteral("--blocks"), QStringLiteral("4")}
        << false << false << 5 << "Error: @path cannot be created (No such file or directory).";
    // With more than one --port each line carries the port as a prefix. The name must be escaped
    // there as well, behind the prefix.
    QTest::newRow("several units")
        << QStringList{QStringLiteral("download"),
                       QStringLiteral("@"),
                       port,
                       QStringLiteral("COM1"),
                       port,
                       QStringLiteral("COM2")}
        << false << false << 5
        << "COM2: Error: Cannot access to @path (No such file or directory).";
    QTest::newRow("info record") << QStringList{QStringLiteral("info"), QStringLiteral("@")} << true
                                 << false << 0 << "FileName: @name";
    QTest::newRow("info of a missing image")
        << QStringList{QStringLiteral("info"), QStringLiteral("@")} << false << true << 5
        << "kestrova-flash: cannot open @path: no such file";
    QTest::newRow("compare with a missing file")
        << QStringList{QStringLiteral("compare"), QStringLiteral("@"), QStringLiteral("@")} << false
        << false << 2 << "Error: Cannot read @path (No such file or directory).";
    // Here the command itself is hostile: a sequence that sets the terminal's title and U+202E,
    // which reverses the direction of text. The printable characters between the controls stay as
    // they are.
    QTest::newRow("unknown command")
        << QStringList{QString::fromUtf8("\x1b]0;title\x07\u202e")} << false << true << 64
        << "kestrova-flash: unknown command \"\\x1b]0;title\\x07\\u202e\".";
}

// A name that holds line breaks and terminal controls is written with them escaped, on stdout
// and stderr: no line of the output is forged, nothing reaches the terminal as a control.
void TestFlashCli::namesForgeNoLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, imageExists);
    QFETCH(bool, onStderr);
    QFETCH(int, status);
    QFETCH(QString, expected);
    QString path = dir.filePath(HostileName);
    // Only the file name needs escaping; the path of the temporary folder is expected to appear
    // unchanged.
    QString shown = dir.path() + QLatin1Char('/') + HostileShown;
    // The "info record" row writes this file, while the rows after it need it to be missing.
    QFile::remove(path);
    if (imageExists)
        writeImage(HostileName, ImageBuilder::family1Image());
    for (QString& argument : arguments) {
        if (argument == QLatin1String("@dir")) {
            // The hostile path does not exist, so a file beneath it lies in a missing folder.
            // shown gets the same ending to keep the expected line in step with the argument.
            argument = path + QStringLiteral("/u.bin");
            shown += QStringLiteral("/u.bin");
        } else if (argument == QLatin1String("@")) {
            argument = path;
        }
    }

    const CliResult result = CliRunner().run(arguments);
    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
    QStringList err = QString::fromUtf8(result.err).split(QLatin1Char('\n'));
    // Output that ends in a line break gives one empty string after the split, which is not a
    // line. split() returns at least one element, so last() is valid even without any output.
    if (err.last().isEmpty())
        err.removeLast();
    QVERIFY2((onStderr ? err : result.lines)
                 .contains(expected.replace(QLatin1String("@path"), shown)
                               .replace(QLatin1String("@name"), HostileShown)),
             qPrintable(dump(result)));
    // Both streams are checked whatever the row expects, since a name could also leak into the one
    // that is not named.
    for (const QString& line : result.lines + err) {
        // This is how the forged line would begin if the line breaks in the name came through
        // unescaped.
        QVERIFY2(!line.startsWith(QLatin1String("Status:")), qPrintable(dump(result)));
        for (const QChar c : line)
            QVERIFY2(c.isSurrogate() || !VisibleText::isEscaped(c.unicode()), qPrintable(line));
    }
}

// --events writes the name in its JSON string as it is; only plain output escapes it.
void TestFlashCli::eventsKeepNamesAsJson() {
    // The image is missing, so the one event is the error that holds the name. The port map is
    // empty, but the file error is reported first.
    const QString path = dir.filePath(HostileName);
    QFile::remove(path);
    const CliResult result =
        CliRunner().run({QStringLiteral("download"), path, QStringLiteral("--port"),
                         QStringLiteral("COM1"), QStringLiteral("--events")});
    // A single line shows that the line breaks in the name were escaped by JSON and did not split
    // the event.
    QVERIFY2(result.exitCode == 5 && result.lines.size() == 1, qPrintable(dump(result)));
    const QJsonObject event = QJsonDocument::fromJson(result.lines.first().toUtf8()).object();
    // After decoding, the text must hold the path exactly as given, without the visible escapes of
    // plain output.
    QCOMPARE(event.value(QStringLiteral("text")).toString(),
             QStringLiteral("Error: Cannot access to %1 (No such file or directory).").arg(path));
}

namespace {

// Writes `bytes` to the file of that name, which need not be valid UTF-8.
bool writeRaw(const QByteArray& name, const QByteArray& bytes) {
    // The system call takes the bytes of the name as they are. QFile takes a QString, and a byte
    // such as E4 alone would not survive the conversion to text and back.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure; the images used here are small, so it is not retried.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close() stands first so that it runs even after a failed write; the other order would leave
    // the descriptor open.
    return ::close(fd) == 0 && written;
}

// Counterpart of writeRaw() for names QFile cannot express. A file that cannot be opened gives an
// empty result, which differs from the image it is compared with.
QByteArray readRaw(const QByteArray& name) {
    QByteArray bytes;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    ssize_t got = 0;
    // Stops at the end of the file (0) as well as on an error (-1), so an error shows up as
    // missing bytes in the comparison.
    while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

} // namespace

// The arguments are byte arrays because a QString could not carry the invalid bytes to the program
// unchanged.
void TestFlashCli::undecodableNames_data() {
    // "@bad": an image whose name is Latin-1, not UTF-8; "@good": an image of a UTF-8 name.
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QByteArray>("folder"); // the current folder, in the test's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // "@dir": the test's folder
    const QByteArray port = "--port";
    // Builds the expected message for a given role, the name the usage text has for that argument.
    // The bad byte is shown as the four characters \xe4.
    const auto notUtf8 = [](const char* role) {
        return QStringLiteral("kestrova-flash: the ") + QLatin1String(role) +
               QStringLiteral(" name \"@dir/Ger\\xe4t.bin\" is not valid UTF-8; rename the file "
                              "to a name in UTF-8.");
    };
    QTest::newRow("download") << QList<QByteArray>{"download", "@bad", port, "COM1"} << QByteArray()
                              << 5 << notUtf8("IMAGE");
    QTest::newRow("upload") << QList<QByteArray>{"upload", "@bad", port, "COM1", "--blocks", "4"}
                            << QByteArray() << 5 << notUtf8("FILE");
    QTest::newRow("info") << QList<QByteArray>{"info", "@bad", "--json"} << QByteArray() << 5
                          << notUtf8("IMAGE");
    // The first file is fine, so the message must name the second. The status is 2 as for other
    // unreadable files in compare, not 5.
    QTest::newRow("compare") << QList<QByteArray>{"compare", "@good", "@bad"} << QByteArray() << 2
                             << notUtf8("FILE2");
    // The name given is plain ASCII, but it is relative, and the folder it would be looked up in
    // cannot be expressed in UTF-8.
    QTest::newRow("relative name in a folder not UTF-8")
        << QList<QByteArray>{"download", "good.bin", port, "COM1"} << QByteArray("d\xe9p\xf4t") << 5
        << "kestrova-flash: the current folder \"@dir/d\\xe9p\\xf4t\" is not valid UTF-8, so the "
           "IMAGE name \"good.bin\" cannot be opened; rename the folder to a name in UTF-8.";
    // Arguments are counted from 1 without the program's name: download, the image, --port, then
    // the device as number 4. It is no file name, so it counts as a usage error with status 64.
    QTest::newRow("device path") << QList<QByteArray>{"download", "@good", port, "/dev/tty\xff"}
                                 << QByteArray() << 64
                                 << "kestrova-flash: argument 4 \"/dev/tty\\xff\" is not valid "
                                    "UTF-8.";
}

// A name that is not valid UTF-8 is refused with a message that says so, before any file or
// port is touched, instead of being taken for a missing file.
void TestFlashCli::undecodableNames() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QByteArray, folder);
    QFETCH(int, status);
    QFETCH(QString, error);
    UnitSim sim;
    QVERIFY(startSim(sim));
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray bad = base + "/Ger\xe4t.bin";
    const QByteArray image = ImageBuilder::family1Image();
    const QByteArray inFolder = base + '/' + folder;
    // The temporary folder cannot remove names that are not UTF-8 itself.
    const auto removeRaw = qScopeGuard([&] {
        ::unlink(bad.constData());
        // The file goes first, because rmdir() removes only an empty folder. The guard is set up
        // before anything is created and also runs when a failed check leaves the test early.
        if (!folder.isEmpty()) {
            ::unlink((inFolder + "/good.bin").constData());
            ::rmdir(inFolder.constData());
        }
    });
    QVERIFY(writeRaw(bad, image));
    QVERIFY(writeRaw(base + "/good.bin", image));
    CliRunner runner;
    if (!folder.isEmpty()) {
        const QByteArray path = inFolder;
        // A folder left over from an earlier attempt is accepted.
        QVERIFY(::mkdir(path.constData(), 0700) == 0 || errno == EEXIST);
        QVERIFY(writeRaw(path + "/good.bin", image));
        // path is captured by value, since the function runs later, in the child. Changing the
        // folder there leaves the test program's own current folder alone.
        runner.setChildSetup([path] {
            if (::chdir(path.constData()) != 0)
                ::_exit(98);
        });
    }
    // Only whole arguments are replaced; the plain "good.bin" stays relative, as its row requires.
    for (QByteArray& argument : arguments) {
        if (argument == "@bad")
            argument = bad;
        else if (argument == "@good")
            argument = base + "/good.bin";
    }
    // The log is removed first and must be absent afterwards, which shows that the refusal came
    // before the program began to log.
    const QString log = programFolder() + QStringLiteral("/Kestrova.log");
    QFile::remove(log);

    const CliResult result = runner.runBytes(arguments);
    QVERIFY2(result.exitCode == status, qPrintable(dump(result)));
    QVERIFY2(result.lines.isEmpty(), qPrintable(dump(result)));
    // The message must be the first line on stderr and must be complete, which is why the line
    // break is part of the comparison. More text may follow.
    QVERIFY2(QString::fromUtf8(result.err)
                 .startsWith(error.replace(QLatin1String("@dir"), dir.path()) + QLatin1Char('\n')),
             qPrintable(dump(result)));
    QVERIFY(sim.received().isEmpty());
    QCOMPARE(readRaw(bad), image); // an upload did not replace it
    QVERIFY(!QFileInfo::exists(log));
}

// Counterpart to download(), where stderr is no terminal and has to stay empty.
void TestFlashCli::progressBarOnTerminal() {
    TerminalCapture terminal;
    QVERIFY(terminal.isOpen());
    UnitSim sim;
    QVERIFY(startSim(sim));
    const QString path = writeImage(QStringLiteral("Image.bin"), ImageBuilder::family1Image());
    CliRunner runner;
    runner.setChildSetup(terminal.asStderr());
    const CliResult result = runner.run(
        {QStringLiteral("download"), path, QStringLiteral("--port"), QStringLiteral("COM1")});
    // The capture is finished before its contents are read, so that the last output of the program
    // is included.
    terminal.finish();
    const QByteArray bar = terminal.shown();

    QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
    // stdout is the same as without a terminal: the bar goes to stderr only.
    QVERIFY(hasLine(result, QStringLiteral("Programming was completed successfully.")));
    // Neither a percentage nor a carriage return may reach stdout; both would be traces of the
    // bar.
    for (const QString& line : result.lines)
        QVERIFY2(!line.contains(QLatin1Char('%')) && !line.contains(QLatin1Char('\r')),
                 qPrintable(line));
    QVERIFY2(bar.contains("100%"), bar.constData());
    QVERIFY(bar.contains("Elapsed time: "));
    // The carriage return goes back to the start of the line and ESC [ K erases from there to its
    // end. Nothing may follow, so the user's prompt finds a clean line.
    QVERIFY(bar.endsWith("\r\x1b[K")); // cleared at the end
}

// Losing the reader of its output must not stop a download halfway and leave the unit partly
// programmed.
void TestFlashCli::readerGoneKeepsRunning() {
    UnitSim sim;
    QVERIFY(startSim(sim));
    const QByteArray image = ImageBuilder::family1Image(65536, 3);
    const QString path = writeImage(QStringLiteral("Image.bin"), image);
    CliRunner runner;
    // stdout is a pipe whose reader has already gone: every write fails.
    runner.setChildSetup([] {
        // The pipe is made in the child, which closes the only reading end itself. Writing to
        // stdout then fails and by default raises SIGPIPE, which would end the program; status 0
        // shows that it went on.
        int fds[2];
        if (::pipe(fds) == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], STDOUT_FILENO);
        }
    });
    const CliResult result = runner.run(
        {QStringLiteral("download"), path, QStringLiteral("--port"), QStringLiteral("COM1")});
    // Output lines cannot be checked in this test, as none can arrive. The exit status and the
    // unit's memory have to tell whether the run was complete.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(sim.memory().left(image.size()), image);
    QTRY_COMPARE(sim.rebootCount(), 1);
}

// Creates a QCoreApplication, which provides the event loop for processes and timers without
// needing a display.
QTEST_GUILESS_MAIN(TestFlashCli)
#include "tst_flashcli.moc"
