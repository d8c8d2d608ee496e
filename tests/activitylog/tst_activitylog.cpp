// SPDX-License-Identifier: MIT
#include "activitylog/activitylog.h"
#include "platform/apppaths.h"
#include "platform/visibletext.h"
#include "settings/settingsstore.h"
#include "support/childprocess.h"
#include "support/scratchfilesystem.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The clock of every test: 7 March 2026, 14:05:09.
const QDateTime Now(QDate(2026, 3, 7), QTime(14, 5, 9));
// The form the writer must give to that clock: month first, a 12-hour clock and no leading zero on
// the hour.
const QString NowStamp = QStringLiteral("03/07/2026 2:05:09 PM");
// The last-modified date of every log fixture, and the archive names it gives.
const QDateTime LogModified(QDate(2026, 3, 1), QTime(10, 30));
// The date in both archive names is that of the log's last change, while the 1405 in the second
// one is the test clock's time, not the 10:30 of the log.
const QString DateArchive = QStringLiteral("Kestrova20260301.log");
const QString TimeArchive = QStringLiteral("Kestrova20260301_1405.log");

// The lower-case wording is what makes the writer treat the operation as successful;
// operationEntry has a row with a capital letter that counts as a failure.
const QString Success = QStringLiteral("Programming was completed successfully.");
const QString Failure = QStringLiteral("Transmitting error.");

// The folder is asked for on each call, so the paths follow KESTROVA_HOME when a test points it
// somewhere else.
QString inFolder(const QString& name) {
    return QDir(AppPaths::programFolder()).filePath(name);
}

// The time is set last because writing the bytes would change it, and the archive names depend on
// it. The file is reopened for reading and writing since opening it for writing alone would empty
// it. A failed QVERIFY here leaves only this helper; the calling test goes on with the failure
// recorded.
void writeLog(const QByteArray& bytes) {
    QVERIFY(writeFile(ActivityLog::logPath(), bytes));
    QFile file(ActivityLog::logPath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(LogModified, QFileDevice::FileModificationTime));
}

// One stored operation entry of a log fixture, about 400 bytes: 45 of them are over the size
// limit, 30 are under it. `padding` lengthens its status line.
QByteArray storedEntry(int number, int padding = 0) {
    // With 150 dots and a two-digit number an entry is 397 bytes. 45 of them with 44 separators of
    // 3 bytes make 17,997 bytes, over the limit of 16,384; 30 make 11,997. The 150 also leaves
    // room for a negative padding, which entriesOfSize needs.
    padding += 150;
    // Padding the number to two digits keeps entries 1 to 99 equally long, so that the size of a
    // log can be worked out from the count.
    const QString path =
        QStringLiteral("/home/tech/images/image_%1.bin").arg(number, 2, 10, QLatin1Char('0'));
    return crlfLines({path, QStringLiteral("Flashed: 03/01/2026 9:00:00 AM"),
                      QStringLiteral("Elapsed time: 01:23"),
                      QStringLiteral("Status: ") + Success + QString(padding, QLatin1Char('.')),
                      QStringLiteral("File Information: "), QStringLiteral("Checksum: 0x1A2B3C4D"),
                      QStringLiteral("Version: 2.10"), QStringLiteral("Date Stamp: 02/14/2026"),
                      QStringLiteral("Language: English"), QStringLiteral("Size: 512KB")});
}

// The first line of a note does not look like the start of an entry, so when the log is trimmed
// the note goes with the entry before it.
const QByteArray StoredNote =
    crlfLines({QStringLiteral("Baud rate changed:"), QStringLiteral("Date: 03/01/2026 9:10:00 AM"),
               QStringLiteral("Changed: 57600bps to 115200bps.")});

// Stored entries 1..count; the entries numbered in `notesAfter` are followed by a baud rate
// note, which belongs to them.
QList<QByteArray> storedEntries(int count, int padding, const QList<int>& notesAfter = {}) {
    // A note is put into the same list element as its entry, separator included. Element n - 1 is
    // therefore entry n with everything that belongs to it, and mid() on the list gives the
    // expected rest of a trimmed log.
    QList<QByteArray> entries;
    for (int number = 1; number <= count; ++number) {
        QByteArray entry = storedEntry(number, padding);
        if (notesAfter.contains(number))
            entry += " \r\n" + StoredNote;
        entries += entry;
    }
    return entries;
}

// The separator is a line with a single blank, 3 bytes with its line end. It stands between
// entries only, not before the first or after the last.
QByteArray joined(const QList<QByteArray>& entries) {
    return entries.join(QByteArray(" \r\n"));
}

// 41 entries that make a log of exactly `size` bytes: the usual length, the last one padded.
QList<QByteArray> entriesOfSize(qint64 size) {
    // Forty usual entries take 40 * 397 + 39 * 3 = 15,997 bytes. For a log of 16,384 the rest is
    // 16,384 - 15,997 - 3 - 397 = -13, so the last entry is padded with 137 dots instead of 150.
    QList<QByteArray> entries = storedEntries(40, 0);
    const qint64 rest = size - joined(entries).size() - 3 - storedEntry(41).size();
    entries += storedEntry(41, int(rest));
    return entries;
}

// An operation that reached the unit, as far as the display text tells the writer. The mode is
// left at its default, which the tests expect to be logged as "Flashed:"; port, lost line and
// verification stay unset, so they add no lines unless a test fills them in.
ActivityLogEntry operation(const QString& file, const QString& status) {
    ActivityLogEntry entry;
    entry.displayText = QStringLiteral("Contact established at 57600 bps.\r\nStart time: 14:02:00");
    entry.statusText = status;
    entry.timingText = QStringLiteral("Elapsed time: 02:51");
    entry.checksum = QStringLiteral("0x0BADF00D");
    entry.version = QStringLiteral("3.07");
    entry.dateStamp = QStringLiteral("01/20/2026");
    entry.language = QStringLiteral("German");
    entry.operationFile = file;
    return entry;
}

// The lines the writer appends for operation(file, Success) with option "&Summary".
QByteArray summaryLines(const QString& file) {
    return crlfLines({file, QStringLiteral("Flashed: ") + NowStamp,
                      QStringLiteral("Elapsed time: 02:51"), QStringLiteral("Status: ") + Success});
}

// The step at which the trim stops its process, for the tests that stop it.
ActivityLog::TrimStep stopAt = ActivityLog::TrimStep::ScratchWritten;

// SIGKILL cannot be caught, so no destructor, buffer flush or clean-up runs after it and the files
// stay just as the step left them. It ends the whole process, so the hook may be set in a child
// process only.
void stopAtChosenStep(ActivityLog::TrimStep step) {
    if (step == stopAt)
        ::raise(SIGKILL);
}

// The entries of a log text, split at the separator lines, without their last line end.
QList<QByteArray> entriesOf(QByteArray log) {
    // The last line end is taken off because the split takes it off the other entries: "a", CRLF,
    // blank, CRLF, "b", CRLF gives "a" and "b". A baud rate note would come out as an entry of its
    // own, so this suits only logs without notes.
    if (log.endsWith("\r\n"))
        log.chop(2);
    QList<QByteArray> entries;
    for (const QString& part :
         QString::fromUtf8(log).split(QStringLiteral("\r\n \r\n"), Qt::SkipEmptyParts))
        entries += part.toUtf8();
    return entries;
}

// Folders are listed too, since one test puts a folder where the scratch copy belongs. The scratch
// copy also ends in .log, so one left behind shows up in each comparison of this list. Sorting by
// name puts the log itself before its archives.
QStringList logFiles() {
    return QDir(AppPaths::programFolder())
        .entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                   QDir::Name);
}

} // namespace

// Most tests here put a log of known bytes in the program folder, choose the LogOption in the ini
// file, let WriteActivityLog or LogBaudRateChange write, and compare the files byte by byte. The
// folder, the ini file, the clock and the image are shared; init() clears the logs and resets the
// option before each test and each data row, so no row depends on the one before. Later tests
// cover trimming, full disks, a process killed half way, two writers at once and missing
// permissions.
class TestActivityLog : public QObject {
    Q_OBJECT

private:
    // Used only when KESTROVA_HOME is not set from outside; the folder is deleted together with
    // the test object.
    QTemporaryDir home;
    QString image; // an operation file of 5 KiB + 100 bytes

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void operationEntry_data();
    void operationEntry();
    void pathLine_data();
    void pathLine();
    void outsideTextForgesNoLine_data();
    void outsideTextForgesNoLine();
    void lineLostHasALineOfItsOwn_data();
    void lineLostHasALineOfItsOwn();
    void sizeLine_data();
    void sizeLine();
    void groupedSize_data();
    void groupedSize();
    void stamp_data();
    void stamp();
    void separatorOnlyAfterContent_data();
    void separatorOnlyAfterContent();

    void trimKeepsLastEntries_data();
    void trimKeepsLastEntries();
    void trimThreshold_data();
    void trimThreshold();
    void archiveNames_data();
    void archiveNames();
    void scratchInTheWayKeepsOldLog();
    void staleScratchIsReplaced();
    void fullDiskLeavesNoHalfWrite_data();
    void fullDiskLeavesNoHalfWrite();
    void fullFileSystem_data();
    void fullFileSystem();

    void baudRateNote_data();
    void baudRateNote();

    void trimStoppedAtEachStep_data();
    void trimStoppedAtEachStep();
    void writersAtOnceLoseNothing();
    void readOnlyLogOrFolder_data();
    void readOnlyLogOrFolder();
};

void TestActivityLog::initTestCase() {
    // Run on its own, the test still never touches the user's files.
    if (qEnvironmentVariableIsEmpty("KESTROVA_HOME"))
        qputenv("KESTROVA_HOME", home.path().toUtf8());
    ActivityLog::setClock([] { return Now; });
    // This must come after KESTROVA_HOME is settled, since the path is built from the program
    // folder. It then stays fixed, even while a test moves the program folder elsewhere.
    image = inFolder(QStringLiteral("image.bin"));
    QVERIFY(writeFile(image, QByteArray(5 * 1024 + 100, '\x5A')));
}

// Runs before each data row as well as before each plain test.
void TestActivityLog::init() {
    for (const QString& name : logFiles()) {
        // A name may belong to a file or a folder: QFile::remove does not delete folders, so the
        // second call clears away the folder left by scratchInTheWayKeepsOldLog. After a removed
        // file it finds nothing to do.
        QFile::remove(inFolder(name));
        QDir(inFolder(name)).removeRecursively();
    }
    QFile::remove(AppPaths::iniFilePath());
    // Tests that say nothing about the option therefore get full entries, with the file
    // information.
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogAll);
}

void TestActivityLog::cleanupTestCase() {
    ActivityLog::setClock({});
}

// The rows fix three levels. "&All" gives a successful operation its summary and the file
// information, "&Disable", an empty or a missing option give nothing, and any other text tried
// here gives the summary alone. A failure loses the elapsed time and the file information at every
// level.
void TestActivityLog::operationEntry_data() {
    QTest::addColumn<QString>("option"); // "<missing>": no LogOption key
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<bool>("reachedUnit");
    QTest::addColumn<QStringList>("expected"); // empty: no log file at all

    const QString path = QDir(AppPaths::programFolder()).filePath(QStringLiteral("image.bin"));
    const QString flashed = QStringLiteral("Flashed: ") + NowStamp;
    const QString timing = QStringLiteral("Elapsed time: 02:51");
    const QString ok = QStringLiteral("Status: ") + Success;
    // The first five lines carry what operation() fills in. The size comes from the image on disk:
    // 5 * 1024 + 100 bytes are 5 whole KiB, written with two digits as 05KB.
    const QStringList info = {
        QStringLiteral("File Information: "), QStringLiteral("Checksum: 0x0BADF00D"),
        QStringLiteral("Version: 3.07"),      QStringLiteral("Date Stamp: 01/20/2026"),
        QStringLiteral("Language: German"),   QStringLiteral("Size: 05KB")};
    const QStringList summary = {path, flashed, timing, ok};
    // Without success there is no elapsed time line, so the status follows the date directly.
    const QStringList failed = {path, flashed, QStringLiteral("Status: ") + Failure};

    QTest::newRow("all, download") << "&All" << Success << 2 << false << true << summary + info;
    QTest::newRow("all, download, verified")
        << "&All" << Success << 2 << true << true
        << summary + info +
               QStringList{QStringLiteral("Verification: Verifying was successfully.")};
    // Mode 1 is an upload and changes the label to "Uploaded:"; mode 2 gives "Flashed:".
    QTest::newRow("all, upload")
        << "&All" << QStringLiteral("Uploading was completed successfully.") << 1 << false << true
        << QStringList{path, QStringLiteral("Uploaded: ") + NowStamp, timing,
                       QStringLiteral("Status: Uploading was completed successfully.")} +
               info;
    QTest::newRow("all, failed") << "&All" << Failure << 2 << false << true << failed;
    // A failed operation gets no verification line, even when verifying was asked for.
    QTest::newRow("all, failed, verifying") << "&All" << Failure << 2 << true << true << failed;
    QTest::newRow("success is case-sensitive")
        << "&All" << QStringLiteral("Finished Successfully") << 2 << false << true
        << QStringList{path, flashed, QStringLiteral("Status: Finished Successfully")};
    // Verifying is on in this row, yet the summary has no line for it.
    QTest::newRow("summary") << "&Summary" << Success << 2 << true << true << summary;
    QTest::newRow("summary, failed upload")
        << "&Summary" << Failure << 1 << false << true
        << QStringList{path, QStringLiteral("Uploaded: ") + NowStamp,
                       QStringLiteral("Status: ") + Failure};
    // A value the writer does not know is not the same as none: it logs the summary.
    QTest::newRow("other value") << "Everything" << Success << 2 << false << true << summary;
    QTest::newRow("option is case-sensitive") << "&all" << Success << 2 << false << true << summary;
    QTest::newRow("disable") << "&Disable" << Success << 2 << false << true << QStringList();
    QTest::newRow("empty option") << "" << Success << 2 << false << true << QStringList();
    QTest::newRow("missing option")
        << "<missing>" << Success << 2 << false << true << QStringList();
    // An operation that made no contact leaves no trace, although the option asks for everything.
    QTest::newRow("never reached the unit")
        << "&All" << Failure << 2 << false << false << QStringList();
}

void TestActivityLog::operationEntry() {
    QFETCH(QString, option);
    QFETCH(QString, status);
    QFETCH(int, mode);
    QFETCH(bool, verifying);
    QFETCH(bool, reachedUnit);
    QFETCH(QStringList, expected);

    // init() has already written an option, so the file is removed for the row that needs the key
    // to be missing.
    QFile::remove(AppPaths::iniFilePath());
    if (option != QLatin1String("<missing>"))
        WriteIni(Settings::OptionsSection, Settings::LogOptionKey, option);
    ActivityLogEntry entry = operation(image, status);
    entry.operationMode = mode;
    entry.verifying = verifying;
    entry.verifyResult = QStringLiteral("Verifying was successfully.");
    // The display text is the only thing changed here, so it alone decides whether the operation
    // counts as having reached the unit.
    if (!reachedUnit)
        entry.displayText = QStringLiteral("Waiting for the unit...\r\nStart time");

    const ActivityLogWrite written = WriteActivityLog(entry);

    // An entry that is not wanted is no failure: the result says NotWanted, and there is no text
    // to show to the user.
    QCOMPARE(written.result, expected.isEmpty() ? ActivityLogWrite::Result::NotWanted
                                                : ActivityLogWrite::Result::Written);
    QVERIFY(written.notWrittenText().isEmpty());
    if (expected.isEmpty())
        QVERIFY(!QFileInfo::exists(ActivityLog::logPath()));
    else
        QCOMPARE(readFile(ActivityLog::logPath()), crlfLines(expected));
}

void TestActivityLog::pathLine_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("expected");
    // A relative path is completed from the current folder of the process, not from the program
    // folder.
    const QByteArray folder = QFile::encodeName(QDir::currentPath());
    QTest::newRow("absolute") << "/srv/images/unit.bin" << QByteArray("/srv/images/unit.bin");
    QTest::newRow("relative made absolute") << "images/unit.bin" << folder + "/images/unit.bin";
    QTest::newRow("UTF-8") << QString::fromUtf8("/srv/Bilder/Gerät_ü.bin")
                           << QByteArray("/srv/Bilder/Ger\xc3\xa4t_\xc3\xbc.bin");
    // The line feed and the CR LF pair each become one blank, so the path stays on one line.
    QTest::newRow("line break kept on one line")
        << "/srv/images/a\n/b\r\n.bin" << QByteArray("/srv/images/a /b .bin");
}

void TestActivityLog::pathLine() {
    QFETCH(QString, file);
    QFETCH(QByteArray, expected);
    // A failure in summary form is the shortest entry: path, date and status.
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);
    WriteActivityLog(operation(file, Failure));
    const QList<QByteArray> written = readFile(ActivityLog::logPath()).split('\n');
    QCOMPARE(written.size(), 4); // three lines and the empty rest after the last LF
    // Splitting at LF leaves the CR on each line, so it is part of the expected bytes.
    QCOMPARE(written.first(), expected + '\r');
}

// Line numbers count from 0 in a full entry: path, date, elapsed time, status, file information,
// checksum, version, date stamp, language, size, verification. A port adds its line after the
// status at 4 and moves the later ones down by one.
void TestActivityLog::outsideTextForgesNoLine_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("line"); // the line of the entry that carries the field
    QTest::addColumn<QString>("expected");
    const QString forged = QStringLiteral("Status: ") + Success;

    // Some viewers break the line at U+2029, which would make the text after it look like a status
    // line of its own. It is stored as a backslash, a "u" and four hex digits.
    QTest::newRow("path: paragraph separators")
        << "path" << QStringLiteral("/srv/a\u2029") + forged + QStringLiteral("\u2029.bin") << 0
        << QStringLiteral("/srv/a\\u2029") + forged + QStringLiteral("\\u2029.bin");
    QTest::newRow("path: terminal escapes") << "path"
                                            << "/srv/\x1b]0;owned\x07\x1b[2J\x1b[1A.bin" << 0
                                            << "/srv/\\x1b]0;owned\\x07\\x1b[2J\\x1b[1A.bin";
    QTest::newRow("path: VT, FF, NEL, line separator, CSI")
        << "path" << QString::fromUtf8("/srv/a\x0b/b\x0c/c\u0085/d\u2028/e\u009b2J.bin") << 0
        << "/srv/a\\x0b/b\\x0c/c\\u0085/d\\u2028/e\\u009b2J.bin";
    // The override character would make a viewer show the rest of the name backwards; escaped, the
    // real order of the letters stays readable.
    QTest::newRow("path: shown reversed") << "path" << QString::fromUtf8("/srv/report\u202Enib.exe")
                                          << 0 << "/srv/report\\u202enib.exe";
    // The name really contains a backslash and "u2029". Its backslash is doubled, so the log tells
    // this name apart from one with the character itself.
    QTest::newRow("path: the text of an escape")
        << "path"
        << "/srv/a\\u2029.bin" << 0 << "/srv/a\\\\u2029.bin";
    QTest::newRow("elapsed time") << "timing" << QString::fromUtf8("Elapsed time: 01:00\u2029") << 2
                                  << "Elapsed time: 01:00\\u2029";
    QTest::newRow("status: an engine text naming a file")
        << "status"
        << QStringLiteral("Error: Cannot access to /srv/a\u2029") + forged +
               QStringLiteral(" (No such file or directory).")
        << 3
        << QStringLiteral("Status: Error: Cannot access to /srv/a\\u2029") + forged +
               QStringLiteral(" (No such file or directory).");
    QTest::newRow("port") << "port"
                          << "COM3\x1b[2K" << 4 << "Port: COM3\\x1b[2K";
    QTest::newRow("version from the image") << "version"
                                            << "3.07\x1b[8m" << 6 << "Version: 3.07\\x1b[8m";
    QTest::newRow("language from the image")
        << "language" << QString::fromUtf8("German\u2028") + forged << 8
        << QStringLiteral("Language: German\\u2028") + forged;
    QTest::newRow("verification") << "verification"
                                  << QString::fromUtf8("Verifying was successfully.\u0085x") << 10
                                  << "Verification: Verifying was successfully.\\u0085x";
}

// Whatever a field holds, the entry keeps its lines: a character that would break a line or
// act on a terminal is stored as a visible escape, so the entry still starts at one line only.
void TestActivityLog::outsideTextForgesNoLine() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, line);
    QFETCH(QString, expected);
    ActivityLogEntry entry = operation(image, Success);
    // Verifying is switched on and init() has chosen "&All", so the entry has all its lines and
    // each field tested has a place to show.
    entry.verifying = true;
    entry.verifyResult = QStringLiteral("Verifying was successfully.");
    if (field == QLatin1String("path"))
        entry.operationFile = value;
    else if (field == QLatin1String("timing"))
        entry.timingText = value;
    else if (field == QLatin1String("status"))
        entry.statusText = value;
    else if (field == QLatin1String("port"))
        entry.port = value;
    else if (field == QLatin1String("version"))
        entry.version = value;
    else if (field == QLatin1String("language"))
        entry.language = value;
    else
        entry.verifyResult = value;

    WriteActivityLog(entry);

    QList<QByteArray> lines = readFile(ActivityLog::logPath()).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    // Eleven lines, or twelve with a port: a value that broke its line would raise the count.
    QCOMPARE(lines.size(), field == QLatin1String("port") ? 12 : 11);
    QCOMPARE(QString::fromUtf8(lines.at(line)), expected + QLatin1Char('\r'));
    int starts = 0;
    for (QByteArray& bytes : lines) {
        QVERIFY(bytes.endsWith('\r'));
        bytes.chop(1);
        starts += ActivityLog::startsEntry(bytes) ? 1 : 0;
        // The loop sees single UTF-16 units, and half of a surrogate pair cannot be judged alone,
        // so surrogates are passed over. What is left must contain nothing that VisibleText would
        // have escaped.
        for (const QChar c : QString::fromUtf8(bytes))
            QVERIFY2(c.isSurrogate() || !VisibleText::isEscaped(c.unicode()), bytes.constData());
    }
    // Only the path line may count as the start of an entry, whatever the other fields hold.
    QCOMPARE(starts, 1);
}

void TestActivityLog::lineLostHasALineOfItsOwn_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected"); // empty: no line
    const QString port = QStringLiteral("COM5 (rfc2217://bench-7:2217) failed: ");
    QTest::newRow("none") << QString() << QString();
    QTest::newRow("a network server's reason")
        << port + QStringLiteral("the device server sent a sub-negotiation that never ended.")
        << port + QStringLiteral("the device server sent a sub-negotiation that never ended.");
    QTest::newRow("a forged status line in it")
        << port + QStringLiteral("x\u2029Status: ") + Success
        << port + QStringLiteral("x\\u2029Status: ") + Success;
    // A reason that begins with a slash would look like a path, and so like a new entry. A blank
    // in front prevents that.
    QTest::newRow("starting like an entry")
        << QStringLiteral("/dev/ttyUSB0 failed.") << QStringLiteral(" /dev/ttyUSB0 failed.");
}

// Why the line was lost stands right after the status line, escaped like every other field,
// and never starts an entry; the other lines stay as they are.
void TestActivityLog::lineLostHasALineOfItsOwn() {
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);
    ActivityLogEntry entry = operation(image, Failure);
    entry.port = QStringLiteral("COM5");
    entry.lineLost = reason;
    WriteActivityLog(entry);
    // The expected order is path, date, status, reason, port. Without a reason no empty line is
    // left in its place.
    QStringList lines{image, QStringLiteral("Flashed: ") + NowStamp,
                      QStringLiteral("Status: ") + Failure};
    if (!expected.isEmpty())
        lines << expected;
    lines << QStringLiteral("Port: COM5");
    QCOMPARE(readFile(ActivityLog::logPath()), crlfLines(lines));
    int starts = 0;
    for (const QByteArray& line : readFile(ActivityLog::logPath()).split('\n'))
        starts += ActivityLog::startsEntry(line) ? 1 : 0;
    QCOMPARE(starts, 1);
}

// The size is in whole KiB, rounded down: 10 * 1024 + 1023 bytes give 10, and 1023 bytes give 0. A
// missing file counts as 0 and does not stop the entry.
void TestActivityLog::sizeLine_data() {
    QTest::addColumn<qint64>("bytes"); // -1: the file does not exist
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing file") << qint64(-1) << "Size: 00KB";
    QTest::newRow("empty") << qint64(0) << "Size: 00KB";
    QTest::newRow("1023 bytes") << qint64(1023) << "Size: 00KB";
    QTest::newRow("1 KiB") << qint64(1024) << "Size: 01KB";
    QTest::newRow("remainder dropped") << qint64(10 * 1024 + 1023) << "Size: 10KB";
    QTest::newRow("grouped") << qint64(2048 * 1024) << "Size: 2,048KB";
}

void TestActivityLog::sizeLine() {
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    const QString file = inFolder(QStringLiteral("sized.bin"));
    // init() clears only log files, so the file of the row before would still be there for the row
    // that needs it missing.
    QFile::remove(file);
    if (bytes >= 0)
        QVERIFY(writeFile(file, QByteArray(bytes, '\0')));
    WriteActivityLog(operation(file, Success));
    const QList<QByteArray> written = readFile(ActivityLog::logPath()).split('\n');
    QVERIFY(written.size() > 10);
    QCOMPARE(written.at(9), expected.toUtf8() + '\r');
}

// At least two digits, with a comma before each group of three: 5 gives "05", 999 has no comma,
// 1000 gives "1,000".
void TestActivityLog::groupedSize_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << qint64(0) << "00";
    QTest::newRow("5") << qint64(5) << "05";
    QTest::newRow("99") << qint64(99) << "99";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1,000";
    QTest::newRow("65536") << qint64(65536) << "65,536";
    QTest::newRow("1234567") << qint64(1234567) << "1,234,567";
}

void TestActivityLog::groupedSize() {
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    QCOMPARE(ActivityLog::groupedSize(value), expected);
}

// Hour 0 is written as 12 AM, hour 12 as 12 PM and hour 23 as 11 PM. The hour has no leading zero,
// while minutes and seconds keep two digits.
void TestActivityLog::stamp_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("after midnight")
        << QDateTime(QDate(2026, 1, 2), QTime(0, 5, 9)) << "01/02/2026 12:05:09 AM";
    QTest::newRow("morning") << QDateTime(QDate(2026, 11, 30), QTime(9, 0, 0))
                             << "11/30/2026 9:00:00 AM";
    QTest::newRow("noon") << QDateTime(QDate(2026, 7, 4), QTime(12, 0, 1))
                          << "07/04/2026 12:00:01 PM";
    QTest::newRow("evening") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))
                             << "12/31/2026 11:59:59 PM";
}

void TestActivityLog::stamp() {
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    const QLocale system = QLocale();
    // The stamp reads the same whatever the machine's own language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString written = ActivityLog::stamp(time);
    // The locale is put back before the comparison, because a failing QCOMPARE returns at once and
    // the later tests would then run in German.
    QLocale::setDefault(system);
    QCOMPARE(written, expected);
}

void TestActivityLog::separatorOnlyAfterContent_data() {
    // A missing log and an empty one are kept apart: MissingFile is a marker, not content, and
    // QByteArray() is a file of no bytes.
    QTest::addColumn<QByteArray>("before"); // MissingFile: no log file
    QTest::newRow("no log") << MissingFile;
    QTest::newRow("empty log") << QByteArray();
    QTest::newRow("log with an entry") << storedEntry(1);
}

void TestActivityLog::separatorOnlyAfterContent() {
    QFETCH(QByteArray, before);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);
    if (before != MissingFile)
        writeLog(before);
    WriteActivityLog(operation(image, Success));
    // The separator depends on bytes being there, not on the file being there, so neither a new
    // log nor an empty one starts with a blank line.
    const QByteArray separator = before.isEmpty() || before == MissingFile ? "" : " \r\n";
    const QByteArray kept = before == MissingFile ? QByteArray() : before;
    QCOMPARE(readFile(ActivityLog::logPath()), kept + separator + summaryLines(image));
}

void TestActivityLog::trimKeepsLastEntries_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QList<int>>("notesAfter");
    QTest::addColumn<int>("firstKept"); // number of the entry the new log starts with

    // The last 30 entries stay, so the first one kept is count - 30 + 1: 16 of 45, and 2 of 31.
    QTest::newRow("45 entries") << 45 << 0 << QList<int>() << 16;
    // The padding is needed to pass the size limit: 31 entries of 397 bytes would make only 12,397
    // bytes, and with 200 more each they make 18,597.
    QTest::newRow("31 entries") << 31 << 200 << QList<int>() << 2;
    // Size alone starts a trim. With 30 entries or fewer nothing is dropped, but the old log is
    // still archived and the new one repeats it.
    QTest::newRow("30 entries kept whole") << 30 << 200 << QList<int>() << 1;
    QTest::newRow("fewer than 30 kept whole") << 20 << 600 << QList<int>() << 1;
    // 42 - 30 + 1 = 13, so the notes are not counted as entries. The note after entry 12 goes to
    // the archive only, while those after 13, 25 and 42 stay with their entries.
    QTest::newRow("notes belong to the entry before")
        << 42 << 0 << QList<int>{12, 13, 25, 42} << 13;
}

void TestActivityLog::trimKeepsLastEntries() {
    QFETCH(int, count);
    QFETCH(int, padding);
    QFETCH(QList<int>, notesAfter);
    QFETCH(int, firstKept);

    const QList<QByteArray> entries = storedEntries(count, padding, notesAfter);
    const QByteArray old = joined(entries);
    // Guards the fixture: a log under the limit would not be trimmed at all, and the checks below
    // would mean nothing.
    QVERIFY(old.size() > ActivityLog::SizeLimit);
    writeLog(old);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);

    WriteActivityLog(operation(image, Success));

    // Just these two files: the scratch copy must be gone after a trim that worked.
    QCOMPARE(logFiles(), QStringList({QStringLiteral("Kestrova.log"), DateArchive}));
    QCOMPARE(readFile(inFolder(DateArchive)), old);
    // The trim comes before the append, so the log holds the 30 kept entries and the new one.
    QCOMPARE(readFile(ActivityLog::logPath()),
             joined(entries.mid(firstKept - 1)) + " \r\n" + summaryLines(image));
}

// The limit itself is still allowed; one byte more starts the trim.
void TestActivityLog::trimThreshold_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("trimmed");
    QTest::newRow("16,384 bytes") << qint64(16384) << false;
    QTest::newRow("16,385 bytes") << qint64(16385) << true;
}

void TestActivityLog::trimThreshold() {
    QFETCH(qint64, size);
    QFETCH(bool, trimmed);
    const QList<QByteArray> entries = entriesOfSize(size);
    const QByteArray old = joined(entries);
    QCOMPARE(old.size(), size);
    writeLog(old);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);

    WriteActivityLog(operation(image, Success));

    const QByteArray added = " \r\n" + summaryLines(image);
    if (trimmed) {
        QCOMPARE(readFile(inFolder(DateArchive)), old);
        // 41 entries less the 30 kept: the first 11 are dropped.
        QCOMPARE(readFile(ActivityLog::logPath()), joined(entries.mid(11)) + added);
    } else {
        QCOMPARE(logFiles(), QStringList{QStringLiteral("Kestrova.log")});
        // The size is judged before the new entry is added. This append takes the log over the
        // limit, and the trim is left to a later write.
        QCOMPARE(readFile(ActivityLog::logPath()), old + added);
    }
}

// The name with the date comes first, then the one with the time added. With both taken there is
// no third choice, so the log is left to grow and no earlier archive is overwritten.
void TestActivityLog::archiveNames_data() {
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("archive"); // empty: the trim gives up
    QTest::newRow("date name free") << QStringList() << DateArchive;
    QTest::newRow("date name taken") << QStringList{DateArchive} << TimeArchive;
    QTest::newRow("both names taken") << QStringList{DateArchive, TimeArchive} << QString();
}

void TestActivityLog::archiveNames() {
    QFETCH(QStringList, taken);
    QFETCH(QString, archive);
    // Each earlier archive gets its own name as content, so that a file that was overwritten or
    // swapped would be noticed.
    for (const QString& name : taken)
        QVERIFY(writeFile(inFolder(name), "earlier archive " + name.toUtf8() + "\r\n"));
    const QByteArray old = joined(storedEntries(45, 0));
    writeLog(old);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);

    WriteActivityLog(operation(image, Success));

    for (const QString& name : taken)
        QCOMPARE(readFile(inFolder(name)), "earlier archive " + name.toUtf8() + "\r\n");
    QStringList expectedFiles = taken;
    const QByteArray added = " \r\n" + summaryLines(image);
    if (archive.isEmpty()) {
        // The whole old log stays and takes the entry; no scratch copy is left behind.
        QCOMPARE(readFile(ActivityLog::logPath()), old + added);
    } else {
        expectedFiles += archive;
        QCOMPARE(readFile(inFolder(archive)), old);
        // 45 entries less the 30 kept leave out the first 15.
        QCOMPARE(readFile(ActivityLog::logPath()), joined(storedEntries(45, 0).mid(15)) + added);
    }
    expectedFiles += QStringLiteral("Kestrova.log");
    // logFiles() returns its list sorted by name, so the expected list must be sorted too.
    expectedFiles.sort();
    QCOMPARE(logFiles(), expectedFiles);
}

void TestActivityLog::scratchInTheWayKeepsOldLog() {
    // A folder where the scratch copy belongs: the copy cannot be written, the trim is
    // given up, and the whole old log takes the new entry.
    QVERIFY(QDir().mkpath(ActivityLog::scratchPath()));
    const QByteArray old = joined(storedEntries(45, 0));
    writeLog(old);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);

    WriteActivityLog(operation(image, Success));

    // Giving up the trim must not cost the entry: all 45 old entries are still there with the new
    // one behind them.
    QCOMPARE(readFile(ActivityLog::logPath()), old + " \r\n" + summaryLines(image));
    QCOMPARE(logFiles(),
             QStringList({QStringLiteral("Kestrova.log"), QStringLiteral("Kestrova1.log")}));
    // The folder in the way is left alone and not deleted to make room.
    QVERIFY(QFileInfo(ActivityLog::scratchPath()).isDir());
}

void TestActivityLog::staleScratchIsReplaced() {
    // The stale copy is longer than the 11,997 bytes that the trim keeps. Writing over it without
    // emptying it first would leave some of the x's at the end of the new log.
    QVERIFY(writeFile(ActivityLog::scratchPath(), QByteArray(20000, 'x') + "\r\n"));
    const QList<QByteArray> entries = storedEntries(45, 0);
    writeLog(joined(entries));
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);

    WriteActivityLog(operation(image, Success));

    QCOMPARE(readFile(ActivityLog::logPath()),
             joined(entries.mid(15)) + " \r\n" + summaryLines(image));
    QVERIFY(!QFileInfo::exists(ActivityLog::scratchPath()));
}

void TestActivityLog::fullDiskLeavesNoHalfWrite_data() {
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<qint64>("room"); // bytes a file may grow to before writes fail
    const QByteArray small = joined(storedEntries(3, 0));
    const QByteArray large = joined(storedEntries(45, 0));
    // There is room for 60 bytes more, so the write starts but cannot finish. The note, with 85
    // bytes including its separator, does not fit either.
    QTest::newRow("entry cut short") << small << qint64(small.size() + 60);
    // The kept part needs 11,997 bytes and stops at 4,000. The old log is itself longer than that,
    // so appending to it fails as well.
    QTest::newRow("scratch copy cut short") << large << qint64(4000);
}

void TestActivityLog::fullDiskLeavesNoHalfWrite() {
    QFETCH(QByteArray, old);
    QFETCH(qint64, room);
    writeLog(old);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogAll);

    ActivityLogWrite entry;
    ActivityLogWrite note;
    {
        // The limit ends with this block, so that the checks and the test's own output are not
        // affected by it.
        FileSizeLimit full(room); // stands in for a full disk: writes past it fail part way
        QVERIFY(full.active);
        entry = WriteActivityLog(operation(image, Success));
        note = LogBaudRateChange(true, true);
    }

    // What was written of an entry before the failure has to be taken back: the log equals its old
    // bytes, with no partial entry at the end.
    QCOMPARE(readFile(ActivityLog::logPath()), old);
    QCOMPARE(logFiles(), QStringList{QStringLiteral("Kestrova.log")});
    // Both losses are told, with the reason.
    for (const ActivityLogWrite& lost : {entry, note}) {
        QCOMPARE(lost.result, ActivityLogWrite::Result::Failed);
        QCOMPARE(lost.notWrittenText(),
                 QStringLiteral("Activity log not written: File too large."));
    }
}

// A program folder on a file system without room: the entry is not written, the writer says
// so and why, and the log is as it was (or still missing).
void TestActivityLog::fullFileSystem_data() {
    QTest::addColumn<QByteArray>("old"); // MissingFile: no log yet
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("note"); // a baud rate note instead of an operation entry
    // tmpfs gives room a page at a time: a log that ends on a page boundary has none left.
    const auto toPageEnd = [](QByteArray log) {
        // Fills the log up to the next multiple of 4096, line end included. An empty log gets 4094
        // x's and CRLF; one of 17,997 bytes is 1,613 past a page start, gets 2,481 x's and CRLF,
        // and ends at 20,480.
        return log + QByteArray(4096 - 2 - log.size() % 4096, 'x') + "\r\n";
    };
    const QByteArray pageFull = toPageEnd(QByteArray());
    QTest::newRow("no log yet") << MissingFile << "&All" << false;
    QTest::newRow("a log without room") << pageFull << "&Summary" << false;
    // Neither the scratch copy nor the entry finds room here, so the failed trim and the failed
    // append have to leave the log whole together.
    QTest::newRow("a log due for trimming")
        << toPageEnd(joined(storedEntries(45, 0))) << "&All" << false;
    QTest::newRow("a baud rate note") << pageFull << "&All" << true;
}

void TestActivityLog::fullFileSystem() {
    QFETCH(QByteArray, old);
    QFETCH(QString, option);
    QFETCH(bool, note);
    ScratchFileSystem disk(256 * 1024);
    // Where such a file system cannot be set up the test is skipped with the reason, not failed.
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const QByteArray programFolder = qgetenv("KESTROVA_HOME");
    qputenv("KESTROVA_HOME", QFile::encodeName(disk.path()));
    // A guard, because a failing check returns early and the later tests would otherwise work in a
    // folder that is gone. It is declared after the disk, so it runs before the disk is taken
    // down.
    const auto restore = qScopeGuard([&] { qputenv("KESTROVA_HOME", programFolder); });
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, option);
    if (old != MissingFile)
        writeLog(old);
    const QStringList before = logFiles();
    // The option and the old log must be written before this, as afterwards there is no room for
    // them.
    QVERIFY(disk.fill());

    const ActivityLogWrite written =
        note ? LogBaudRateChange(true, false) : WriteActivityLog(operation(image, Success));

    QCOMPARE(written.result, ActivityLogWrite::Result::Failed);
    QCOMPARE(written.reason, QStringLiteral("No space left on device"));
    QCOMPARE(written.notWrittenText(),
             QStringLiteral("Activity log not written: No space left on device."));
    QCOMPARE(readFile(ActivityLog::logPath()), old);
    // The same names as before: no empty log, scratch copy or archive may be left by the failed
    // write.
    QCOMPARE(logFiles(), before);

    // With room again the next entry goes in as always.
    disk.release();
    // The failure must not stick: once there is room, the same call succeeds.
    QVERIFY(WriteActivityLog(operation(image, Success)).written());
}

void TestActivityLog::baudRateNote_data() {
    QTest::addColumn<QByteArray>("before"); // MissingFile: no log file
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("is57600");
    QTest::addColumn<QByteArray>("after"); // MissingFile: still no log file

    const QByteArray entry = storedEntry(1);
    // The flag names the new rate; the old one is taken to be the other of the two. So is57600
    // gives "115200bps to 57600bps".
    const QByteArray to57600 =
        crlfLines({QStringLiteral("Baud rate changed:"), QStringLiteral("Date: ") + NowStamp,
                   QStringLiteral("Changed: 115200bps to 57600bps.")});
    const QByteArray to115200 =
        crlfLines({QStringLiteral("Baud rate changed:"), QStringLiteral("Date: ") + NowStamp,
                   QStringLiteral("Changed: 57600bps to 115200bps.")});
    const QByteArray missing = MissingFile;

    QTest::newRow("to 57600") << entry << "&All" << true << true << entry + " \r\n" + to57600;
    QTest::newRow("to 115200") << entry << "&All" << true << false << entry + " \r\n" + to115200;
    QTest::newRow("not changed") << entry << "&All" << false << true << entry;
    // A note does not create the log, but an existing empty file is enough for it, as the next row
    // shows.
    QTest::newRow("no log: never the first thing") << missing << "&All" << true << true << missing;
    QTest::newRow("empty log: no separator") << QByteArray() << "&All" << true << true << to57600;
    // The option governs operation entries only; a change of rate is noted even when it says
    // "&Disable".
    QTest::newRow("noted with logging disabled")
        << entry << "&Disable" << true << false << entry + " \r\n" + to115200;
}

void TestActivityLog::baudRateNote() {
    QFETCH(QByteArray, before);
    QFETCH(QString, option);
    QFETCH(bool, changed);
    QFETCH(bool, is57600);
    QFETCH(QByteArray, after);
    if (before != MissingFile)
        writeLog(before);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, option);

    const ActivityLogWrite written = LogBaudRateChange(changed, is57600);

    QCOMPARE(readFile(ActivityLog::logPath()), after);
    // The result must match the file: written() is true exactly when the log has changed. A note
    // left out is not reported as a failure.
    QCOMPARE(written.written(), after != before);
    QVERIFY(!written.failed());
}

// The steps in the order a trim takes them: the kept part goes to the scratch copy, the old log is
// archived, then the kept part takes the log's place.
void TestActivityLog::trimStoppedAtEachStep_data() {
    QTest::addColumn<ActivityLog::TrimStep>("step");
    QTest::newRow("kept part written") << ActivityLog::TrimStep::ScratchWritten;
    QTest::newRow("archive made") << ActivityLog::TrimStep::Archived;
    QTest::newRow("log replaced") << ActivityLog::TrimStep::Replaced;
}

// A process killed at any step of a trim leaves a whole log (the old one or its kept part) and
// an archive, if any, that holds the whole old log; the next write ends where an undisturbed
// trim would have.
void TestActivityLog::trimStoppedAtEachStep() {
    QFETCH(ActivityLog::TrimStep, step);
    const QList<QByteArray> entries = storedEntries(45, 0);
    const QByteArray old = joined(entries);
    const QByteArray kept = joined(entries.mid(15));
    writeLog(old);
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);

    // Chosen before the child starts, because the hook that reads it runs there. The hook itself
    // is set only in the child, so the later write in this process is not stopped.
    stopAt = step;
    const int status = runInChild([&] {
        ActivityLog::setTrimStepHook(stopAtChosenStep);
        WriteActivityLog(operation(image, Success));
    });
    // The child must have died by the signal. A normal exit would mean that the trim never came to
    // the chosen step.
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const QByteArray left = readFile(ActivityLog::logPath());
    QVERIFY2(left == old || left == kept, left.left(200).constData());
    // The log changes at the last step only; up to then the old one is in place, whole.
    QCOMPARE(left == kept, step == ActivityLog::TrimStep::Replaced);
    if (QFileInfo::exists(inFolder(DateArchive)))
        QCOMPARE(readFile(inFolder(DateArchive)), old);
    // The archive is there from the second step on, which is before the log is replaced. At no
    // step are the dropped entries in no file at all.
    QCOMPARE(QFileInfo::exists(inFolder(DateArchive)),
             step != ActivityLog::TrimStep::ScratchWritten);

    WriteActivityLog(operation(image, Success));
    QCOMPARE(readFile(ActivityLog::logPath()), kept + " \r\n" + summaryLines(image));
    QCOMPARE(readFile(inFolder(DateArchive)), old);
    // After a stop at the second step the date archive already holds this old log. The next trim
    // has to accept it as its own: a second archive with the time in its name would fail here.
    QCOMPARE(logFiles(), QStringList({QStringLiteral("Kestrova.log"), DateArchive}));
}

// Two processes append entries at once, often enough for several trims: every entry is whole,
// none is lost, and each file after a trim starts with the last entries of the one before, so
// no entry went only into an archive.
void TestActivityLog::writersAtOnceLoseNothing() {
    constexpr int Writers = 2;
    constexpr int Entries = 150;
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogSummary);
    // The padding brings an entry to about 190 bytes with its separator, so 300 of them come to
    // some 57,000 bytes, enough for more than two trims.
    const QString padding(100, QLatin1Char('.'));
    // Writer and number together make each entry unique, so a lost one cannot be hidden by another
    // with the same text.
    const auto file = [](int writer, int number) {
        return QStringLiteral("/srv/writer%1/image_%2.bin").arg(writer).arg(number);
    };
    QVERIFY(runAtOnce(Writers, [&](int writer) {
        for (int number = 0; number < Entries; ++number)
            WriteActivityLog(operation(file(writer, number), Failure + padding));
    }));

    // Oldest first: the date archive, the "_hhmm" one, the log. With the clock standing still
    // a third trim finds both archive names taken, and the log grows on.
    const QString date = ActivityLog::archivePath(QDate::currentDate(), false);
    const QString time = ActivityLog::archivePath(QDate::currentDate(), true);
    QList<QList<QByteArray>> files;
    for (const QString& path : {date, time, ActivityLog::logPath()}) {
        if (QFileInfo::exists(path))
            files += entriesOf(readFile(path));
    }
    // All log files are accounted for: a scratch copy left behind would make one more.
    QCOMPARE(logFiles().size(), files.size());
    QVERIFY(files.size() >= 2);

    // A set, because entries kept by a trim stand both in the archive and in the file after it.
    QSet<QByteArray> seen;
    for (const QList<QByteArray>& entries : files) {
        for (const QByteArray& entry : entries)
            seen.insert(entry);
    }
    QSet<QByteArray> expected;
    for (int writer = 0; writer < Writers; ++writer) {
        for (int number = 0; number < Entries; ++number)
            expected.insert(
                entriesOf(crlfLines({file(writer, number), QStringLiteral("Flashed: ") + NowStamp,
                                     QStringLiteral("Status: ") + Failure + padding}))
                    .value(0));
    }
    // Equality works both ways: a lost entry is missing from what was seen, and a torn or mixed
    // one is an extra that was not expected.
    QCOMPARE(seen, expected);

    // A file of 86 entries must hand its last 30, from index 56 on, to the next one. An entry
    // appended to the old log while the trim was replacing it would break this chain.
    for (qsizetype at = 1; at < files.size(); ++at) {
        const QList<QByteArray>& before = files.at(at - 1);
        const QList<QByteArray> tail =
            before.mid(qMax(0, before.size() - ActivityLog::KeptEntries));
        QCOMPARE(files.at(at).mid(0, tail.size()), tail);
    }
}

// Appending needs the right to write the log; trimming also needs the right to create files in the
// folder. The rows take away one right at a time, with a log under and over the limit.
void TestActivityLog::readOnlyLogOrFolder_data() {
    QTest::addColumn<unsigned>("logMode");
    QTest::addColumn<unsigned>("folderMode");
    QTest::addColumn<int>("entries"); // of the old log: 45 are over the size limit
    QTest::addColumn<bool>("appended");
    QTest::newRow("read-only log") << 0444u << 0755u << 3 << false;
    QTest::newRow("read-only log over the limit") << 0444u << 0755u << 45 << false;
    QTest::newRow("read-only folder") << 0644u << 0555u << 3 << true;
    QTest::newRow("read-only folder, log over the limit") << 0644u << 0555u << 45 << true;
}

// As an ordinary user: a log the user may not write stays as it is, neither appended to nor
// replaced by a trim; in a folder the user may not write the entry is still appended, to the
// untrimmed log, and nothing is made beside it.
void TestActivityLog::readOnlyLogOrFolder() {
    QFETCH(unsigned, logMode);
    QFETCH(unsigned, folderMode);
    QFETCH(int, entries);
    QFETCH(bool, appended);
    // Root is needed to run the step as another user, and root itself is not held back by the
    // permission bits, so running the step as root would prove nothing.
    if (::geteuid() != 0)
        QSKIP("needs root to run the step as another user");
    NobodyFolder folder;
    QVERIFY(folder.ready);
    const QString log = folder.filePath(QStringLiteral("Kestrova.log"));
    const QString ini = folder.filePath(QStringLiteral("Kestrova.ini"));
    const QByteArray old = joined(storedEntries(entries, 0));
    QVERIFY(writeFile(log, old));
    QVERIFY(writeFile(ini, "[Options]\r\nLogOption=&Summary\r\n"));
    QVERIFY(folder.hand(log, logMode));
    QVERIFY(folder.hand(ini, 0644));
    // The folder is handed over last, once everything it must contain has been made.
    QVERIFY(folder.hand(folder.path(), folderMode));

    const QByteArray ownHome = qgetenv("KESTROVA_HOME");
    const QString ownIni = AppPaths::iniFilePath();
    const QByteArray result = runAsNobody([&] {
        qputenv("KESTROVA_HOME", QFile::encodeName(folder.path()));
        AppPaths::setIniFilePath(QString());
        // A failed operation has no size line, so the entry does not depend on the other user
        // being able to read the image.
        WriteActivityLog(operation(image, Failure));
        LogBaudRateChange(true, true);
        return QByteArray("done");
    });
    // The answer shows that the step ran to its end. The two checks after it show that its changes
    // to the environment and the ini path did not reach this process.
    QCOMPARE(result, QByteArray("done"));
    QCOMPARE(qgetenv("KESTROVA_HOME"), ownHome);
    QCOMPARE(AppPaths::iniFilePath(), ownIni);

    const QByteArray note =
        crlfLines({QStringLiteral("Baud rate changed:"), QStringLiteral("Date: ") + NowStamp,
                   QStringLiteral("Changed: 115200bps to 57600bps.")});
    const QByteArray entry = crlfLines(
        {image, QStringLiteral("Flashed: ") + NowStamp, QStringLiteral("Status: ") + Failure});
    // Either both the entry and the note are in the log, each after its separator, or the old
    // bytes are untouched.
    QCOMPARE(readFile(log), appended ? old + " \r\n" + entry + " \r\n" + note : old);
    // Hidden files are listed too, so a temporary or lock file left in the folder would be
    // noticed.
    const QStringList left =
        QDir(folder.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, QStringList({QStringLiteral("Kestrova.ini"), QStringLiteral("Kestrova.log")}));
}

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestActivityLog)
#include "tst_activitylog.moc"
