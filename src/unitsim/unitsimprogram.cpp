// SPDX-License-Identifier: MIT
// The kestrova-unitsim program: options, the sample image, signals, serving until told to stop.

#include "unitsim/unitsimprogram.h"

#include "kestrova_version.h"
#include "platform/cancelsignal.h"
#include "unitsim/unitsim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <sys/prctl.h>

namespace {

// Messages go to standard error because standard output carries the device path, which a calling
// program may read as its first line.
void fail(const QString& text) {
    std::fprintf(stderr, "kestrova-unitsim: %s\n", qPrintable(text));
}

// Returns true once the whole content is in place under path. On failure it sets *error to the
// path and the system's reason, so error must not be null; on success *error is left as it was.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and only commit() puts it in place of the target. A
    // failed open, a short write or a failed commit therefore leaves an existing file at path
    // untouched. The conditions run left to right, so commit() is not reached after a short write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// The option definitions, kept as members so that the same objects serve to register an option and
// to look it up later. A new option needs three steps: a member here, an entry in addTo() and a
// read in buildConfig(), buildStation() or runUnitSimProgram().
struct Options {
    QCommandLineOption id{QStringLiteral("id"),
                          QStringLiteral("Identification byte, decimal or 0x hex (default 0x7B)."),
                          QStringLiteral("BYTE")};
    QCommandLineOption no115200{QStringLiteral("no-115200"),
                                QStringLiteral("Ignore the request for 115200 bit/s.")};
    QCommandLineOption memory{QStringLiteral("memory"),
                              QStringLiteral("Initial memory contents (default 1 MiB of FF)."),
                              QStringLiteral("FILE")};
    QCommandLineOption saveMemory{QStringLiteral("save-memory"),
                                  QStringLiteral("Write the memory to FILE on exit."),
                                  QStringLiteral("FILE")};
    QCommandLineOption eraseDelay{QStringLiteral("erase-delay"),
                                  QStringLiteral("Delay before acknowledging the first block."),
                                  QStringLiteral("MS")};
    QCommandLineOption blockDelay{QStringLiteral("block-delay"),
                                  QStringLiteral("Delay before each block reply."),
                                  QStringLiteral("MS")};
    QCommandLineOption pace{QStringLiteral("pace"),
                            QStringLiteral("Move bytes no faster than the line rate.")};
    QCommandLineOption uploadChunks{
        QStringLiteral("upload-chunks"),
        QStringLiteral("Write each upload block reply in N pieces (1 to 260), "
                       "a cut-short one included."),
        QStringLiteral("N")};
    QCommandLineOption neverAnswer{QStringLiteral("never-answer"),
                                   QStringLiteral("Receive everything, answer nothing.")};
    QCommandLineOption failAt{QStringLiteral("fail-at"),
                              QStringLiteral("Answer block K (0-based) with a failure code."),
                              QStringLiteral("K")};
    QCommandLineOption failCode{QStringLiteral("fail-code"),
                                QStringLiteral("Failure code for --fail-at: 7 or 8 (default 7)."),
                                QStringLiteral("C")};
    QCommandLineOption noAckAt{QStringLiteral("no-ack-at"),
                               QStringLiteral("Give no answer at all to block K."),
                               QStringLiteral("K")};
    // The 100 bytes in the help text are the default of UnitSimConfig::partialUploadBytes. No
    // option changes that field, so a new default there needs a new text here.
    QCommandLineOption partialUploadAt{
        QStringLiteral("partial-upload-at"),
        QStringLiteral("Send only the header and 100 data bytes of upload block K."),
        QStringLiteral("K")};
    QCommandLineOption replyFragments{
        QStringLiteral("reply-fragments"),
        QStringLiteral("Play no unit: send nothing but pieces of the unit's replies (FF AA 05 "
                       "FA, FF AA 06 F9, FF AA, FF) in a random order, RATE bytes a second."),
        QStringLiteral("RATE")};
    QCommandLineOption floodReady{
        QStringLiteral("flood-ready"),
        QStringLiteral("After answering the first poll, send the ready reply again and again "
                       "as fast as the line takes it.")};
    QCommandLineOption strayByte{QStringLiteral("stray-byte"),
                                 QStringLiteral("Start every reply with one 00 byte.")};
    QCommandLineOption printPath{QStringLiteral("print-path"),
                                 QStringLiteral("Print the device path as the first line of "
                                                "standard output, then serve (the default).")};
    QCommandLineOption writeSample{QStringLiteral("write-sample"),
                                   QStringLiteral("Write a 65,536-byte sample image and exit."),
                                   QStringLiteral("FILE")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Log every message and reply to standard error.")};
    QCommandLineOption station{
        QStringLiteral("station"),
        QStringLiteral("After each reboot request go quiet for the swap time, then answer as a "
                       "new unit (fresh memory).")};
    QCommandLineOption swapTime{
        QStringLiteral("swap-time"),
        QStringLiteral("Station mode: the quiet time after a reboot request (default 1000)."),
        QStringLiteral("MS")};
    QCommandLineOption failedSwapTime{
        QStringLiteral("failed-swap-time"),
        QStringLiteral("Station mode: the quiet time after a unit whose programming did not go "
                       "through (default: the swap time)."),
        QStringLiteral("MS")};
    QCommandLineOption ids{QStringLiteral("ids"),
                           QStringLiteral("Station mode: the identification bytes of unit 1, 2, "
                                          "... in turn, separated by commas."),
                           QStringLiteral("LIST")};
    QCommandLineOption faultRate{
        QStringLiteral("fault-rate"),
        QStringLiteral("Station mode: each new unit gets a random fault (a failure code, no "
                       "answer or line noise at a block from 0 to 255) with probability P."),
        QStringLiteral("P")};
    QCommandLineOption faultStart{
        QStringLiteral("seed"),
        QStringLiteral("Station mode: start value of the fault generator (default 1)."),
        QStringLiteral("S")};
    QCommandLineOption readBack{
        QStringLiteral("read-back"),
        QStringLiteral("Station mode: a unit whose programming went through stays for one "
                       "read-back before the next unit comes.")};
    QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("Station mode: append one JSON line per unit that leaves to FILE."),
        QStringLiteral("FILE")};

    // Must run before the command line is parsed: the parser rejects an option it has not been
    // given, and isSet() reports such an option as not set.
    void addTo(QCommandLineParser& parser) {
        parser.addOptions({id,          no115200,      memory,          saveMemory,  eraseDelay,
                           blockDelay,  pace,          uploadChunks,    neverAnswer, failAt,
                           failCode,    noAckAt,       partialUploadAt, strayByte,   printPath,
                           writeSample, verbose,       station,         swapTime,    ids,
                           faultRate,   faultStart,    readBack,        record,      replyFragments,
                           floodReady,  failedSwapTime});
    }
};

// Reads a whole number, decimal or 0x hex, within min and max inclusive. True means "go on", not
// "the option was given": an absent option leaves *out alone, so the default the caller put there
// stays. A bad value is reported here, and the caller only has to stop.
bool readInt(const QCommandLineParser& parser, const QCommandLineOption& option, int min, int max,
             int* out) {
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    // The prefix picks the base: "0x7B" loses its first two characters and "7B" in base 16 gives
    // 123. Anything else is read in base 10, so "010" is ten, not octal eight.
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const int value = hex ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    // ok is false for text such as "12ms", for an empty value and for a number too large for int,
    // so these are refused along with values out of range.
    if (!ok || value < min || value > max) {
        fail(QStringLiteral("--%1: %2 is not a number from %3 to %4.")
                 .arg(option.names().constFirst(), text)
                 .arg(min)
                 .arg(max));
        return false;
    }
    *out = value;
    return true;
}

// The same number forms as readInt(), for one piece of a list instead of a whole option value. It
// prints nothing, since the caller knows which option to name, and leaves *out alone on failure.
bool readByte(const QString& text, quint8* out) {
    bool ok = false;
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const int value = hex ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    if (!ok || value < 0 || value > 255)
        return false;
    *out = quint8(value);
    return true;
}

// Fills the station fields and checks that they are used together with --station. On false the
// message is already printed and cfg may be partly filled, so it must not be used. unitFaults
// stays empty here, which means that each unit's fault comes from the random draw at faultRate.
bool buildStation(const QCommandLineParser& parser, Options& o, UnitSimConfig* cfg) {
    cfg->station = parser.isSet(o.station);
    cfg->readBack = parser.isSet(o.readBack);
    cfg->recordPath = parser.value(o.record);
    // The lower limit 0 keeps the "use swapMs" value of failedSwapMs, -1, out of reach of the
    // command line: it holds only when --failed-swap-time is left out. The upper limit 1 << 30 is
    // about 12.4 days in milliseconds and fits an int.
    if (!readInt(parser, o.swapTime, 0, 1 << 30, &cfg->swapMs) ||
        !readInt(parser, o.failedSwapTime, 0, 1 << 30, &cfg->failedSwapMs))
        return false;
    if (parser.isSet(o.ids)) {
        // The order is kept, as units take the bytes in turn: "0x7B,34" gives 123 and 34, and unit
        // 3 starts again at 123. An empty piece, as in "1,,2", is not a number and ends the
        // program with an error.
        for (const QString& text : parser.value(o.ids).split(QLatin1Char(','))) {
            quint8 byte = 0;
            if (!readByte(text, &byte)) {
                fail(QStringLiteral("--ids: %1 is not a byte (0 to 255 or 0x00 to 0xFF).")
                         .arg(text));
                return false;
            }
            cfg->stationIds.append(byte);
        }
    }
    if (parser.isSet(o.faultRate)) {
        bool ok = false;
        cfg->faultRate = parser.value(o.faultRate).toDouble(&ok);
        // Both ends are allowed: 0 gives no unit a fault, 1 gives one to each new unit.
        if (!ok || cfg->faultRate < 0 || cfg->faultRate > 1) {
            fail(QStringLiteral("--fault-rate: %1 is not a number from 0 to 1.")
                     .arg(parser.value(o.faultRate)));
            return false;
        }
    }
    if (parser.isSet(o.faultStart)) {
        bool ok = false;
        // Read as unsigned because the start value may use all 32 bits, more than readInt() can
        // hold. Only decimal is taken here, so "0x10" is refused.
        cfg->faultStart = parser.value(o.faultStart).toUInt(&ok, 10);
        if (!ok) {
            fail(QStringLiteral("--seed: %1 is not a number from 0 to 4294967295.")
                     .arg(parser.value(o.faultStart)));
            return false;
        }
    }
    // These options have no effect without a station, so giving one alone is an error rather than
    // being silently ignored. The test comes after the values are read, so a malformed value is
    // reported first.
    const bool stationOnly = parser.isSet(o.swapTime) || parser.isSet(o.failedSwapTime) ||
                             parser.isSet(o.ids) || parser.isSet(o.faultRate) ||
                             parser.isSet(o.faultStart) || cfg->readBack ||
                             !cfg->recordPath.isEmpty();
    if (stationOnly && !cfg->station) {
        fail(QStringLiteral("--swap-time, --failed-swap-time, --ids, --fault-rate, --seed, "
                            "--read-back and --record need --station."));
        return false;
    }
    return true;
}

// Turns the parsed options into a configuration, starting from the defaults already in cfg. False
// means that the reason has been printed and that cfg must not be used.
bool buildConfig(const QCommandLineParser& parser, Options& o, UnitSimConfig* cfg) {
    // readInt() writes an int while these two fields are single bytes, so they pass through locals
    // that start with the defaults. The limits 0 to 255 and 7 to 8 make the casts back lossless.
    int id = cfg->idByte;
    int failCode = cfg->failCode;
    const int big = 1 << 30;
    // The chain stops at the first bad value, so one message is printed. Block numbers start at 0
    // and the fragment rate at 1, so the "off" values (-1 and 0) come only from leaving the option
    // out.
    if (!readInt(parser, o.id, 0, 255, &id) || !readInt(parser, o.failCode, 7, 8, &failCode) ||
        !readInt(parser, o.eraseDelay, 0, big, &cfg->eraseDelayMs) ||
        !readInt(parser, o.blockDelay, 0, big, &cfg->blockDelayMs) ||
        !readInt(parser, o.uploadChunks, 1, 260, &cfg->uploadChunks) ||
        !readInt(parser, o.failAt, 0, big, &cfg->failAtBlock) ||
        !readInt(parser, o.noAckAt, 0, big, &cfg->noAckAtBlock) ||
        !readInt(parser, o.partialUploadAt, 0, big, &cfg->partialUploadAtBlock) ||
        !readInt(parser, o.replyFragments, 1, 100000000, &cfg->replyFragmentsPerSecond))
        return false;
    cfg->floodReady = parser.isSet(o.floodReady);
    cfg->idByte = quint8(id);
    cfg->failCode = quint8(failCode);
    cfg->supports115200 = !parser.isSet(o.no115200);
    cfg->paceAtLineRate = parser.isSet(o.pace);
    cfg->neverAnswer = parser.isSet(o.neverAnswer);
    cfg->strayByteBeforeMarker = parser.isSet(o.strayByte);
    // Without the option, memory stays empty, which the simulator takes as 1 MiB of FF; an empty
    // file has the same effect.
    if (parser.isSet(o.memory)) {
        QFile file(parser.value(o.memory));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(file.fileName() + QStringLiteral(": ") + file.errorString());
            return false;
        }
        cfg->memory = file.readAll();
    }
    return buildStation(parser, o, cfg);
}

// Prints the full length but at most the first 16 bytes, so a block message stays on one line. A
// 20-byte message shows "20 bytes:", 16 hex pairs and " ...".
void logLine(const char* direction, const QByteArray& bytes) {
    const QByteArray hex = bytes.left(16).toHex(' ').toUpper();
    std::fprintf(stderr, "%s %d bytes: %s%s\n", direction, int(bytes.size()), hex.constData(),
                 bytes.size() > 16 ? " ..." : "");
}

} // namespace

// Returns 0 after a normal stop or a written sample, 1 when a file cannot be written or the
// terminal cannot be started, and 64 when buildConfig() refuses the options, an unreadable
// --memory file included.
int runUnitSimProgram(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-unitsim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(KestrovaVersion::Text));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated unit in flash-loader mode on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    Options options;
    options.addTo(parser);
    // process() ends the program itself for --help, --version and unknown options, so the code
    // below runs only with options the parser knows.
    parser.process(app);

    // Handled before buildConfig() and start(), so writing the sample opens no pseudo-terminal and
    // does not check the values of the other options.
    if (parser.isSet(options.writeSample)) {
        QString error;
        if (!writeFile(parser.value(options.writeSample), UnitSim::sampleImage(), &error)) {
            fail(error);
            return 1;
        }
        return 0;
    }
    UnitSimConfig cfg;
    if (!buildConfig(parser, options, &cfg))
        return 64;
    UnitSim sim(cfg);
    QString error;
    if (!sim.start(&error)) {
        fail(error);
        return 1;
    }
    if (parser.isSet(options.verbose)) {
        // The simulator works from this thread's event loop, which starts at app.exec(), so
        // connecting after start() still logs from the first message on.
        QObject::connect(&sim, &UnitSim::requestReceived,
                         [](const QByteArray& m) { logLine("<-", m); });
        QObject::connect(&sim, &UnitSim::replySent, [](const QByteArray& m) { logLine("->", m); });
    }
    CancelSignal stop; // SIGINT and SIGTERM end the serving
    // quit() makes app.exec() return instead of ending the process, which is what lets the last
    // unit be recorded and the memory be saved below.
    QObject::connect(&stop, &CancelSignal::cancelRequested, &app, &QCoreApplication::quit);
    // Line-rate pacing wakes every few hundred microseconds; the kernel's default timer slack
    // (50 microseconds) would stretch each reply.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::printf("%s\n", qPrintable(sim.slavePath()));
    // Standard output to a pipe is buffered in full, so without the flush a program waiting for
    // the path would get it only when the simulator ends.
    std::fflush(stdout);
    const int status = app.exec();
    sim.endUnit(); // the unit being served when told to stop is recorded too
    // Done after the event loop has ended, so no further download can change the memory while it
    // is written. A failure here returns 1 even though the serving itself went well.
    if (parser.isSet(options.saveMemory)) {
        if (!writeFile(parser.value(options.saveMemory), sim.memory(), &error)) {
            fail(error);
            return 1;
        }
    }
    return status;
}
