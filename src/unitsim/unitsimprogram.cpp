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

// Runs the simulated unit as a command-line tool: options become a UnitSimConfig, a UnitSim serves
// on the Qt event loop, and the process ends with an exit status. The helpers report trouble as
// false, and runUnitSimProgram turns that into status 64 for the configuration and 1 for file or
// terminal errors. Messages go to standard error, which leaves standard output to the device path
// alone. The order in runUnitSimProgram matters: the terminal has to be open before its path is
// printed, and the memory is saved only once the event loop has ended.
void fail(const QString& text) {
    std::fprintf(stderr, "kestrova-unitsim: %s\n", qPrintable(text));
}

// Replaces the file as a whole or not at all: QSaveFile collects the bytes in a temporary file and
// puts it in place of the target only in commit(). After a short write or a failed commit an
// earlier file of that name keeps its contents, and error receives the path and the reason.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Holds each option once, so the object registered with the parser is also the one later passed to
// isSet() and value(), and no name is spelled twice. A new member must also go into the list in
// addTo(), because the parser knows only registered options.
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
    QCommandLineOption partialUploadAt{
        QStringLiteral("partial-upload-at"),
        QStringLiteral("Send only the header and 100 data bytes of upload block K."),
        QStringLiteral("K")};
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

    void addTo(QCommandLineParser& parser) {
        parser.addOptions({id, no115200, memory, saveMemory, eraseDelay, blockDelay, pace,
                           uploadChunks, neverAnswer, failAt, failCode, noAckAt, partialUploadAt,
                           strayByte, printPath, writeSample, verbose});
    }
};

// An absent option counts as success and leaves *out alone, which is how the defaults in
// UnitSimConfig survive. *out is written only after the range check, and both limits are allowed
// values.
bool readInt(const QCommandLineParser& parser, const QCommandLineOption& option, int min, int max,
             int* out) {
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    // The base follows the prefix alone: "0x7B" loses its first two characters and is read in base
    // 16 as 123, while "010" is plain decimal ten. Text with trailing letters, such as "12ms",
    // leaves ok false.
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const int value = hex ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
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

// Fills cfg on top of its defaults. The checks are chained with ||, so the first bad value prints
// its message and ends the run of checks. On false, cfg may already hold some of the new values,
// so the caller must not use it.
bool buildConfig(const QCommandLineParser& parser, Options& o, UnitSimConfig* cfg) {
    // readInt needs an int to write to, while these two fields are quint8. They pass through local
    // variables, and the ranges 0 to 255 and 7 to 8 make the casts back lossless.
    int id = cfg->idByte;
    int failCode = cfg->failCode;
    // 1073741824, an upper limit that still fits an int. The block numbers have a lower limit of
    // 0, so the -1 that switches a fault off cannot be typed; it stays in place when the option is
    // left out.
    const int big = 1 << 30;
    if (!readInt(parser, o.id, 0, 255, &id) || !readInt(parser, o.failCode, 7, 8, &failCode) ||
        !readInt(parser, o.eraseDelay, 0, big, &cfg->eraseDelayMs) ||
        !readInt(parser, o.blockDelay, 0, big, &cfg->blockDelayMs) ||
        !readInt(parser, o.uploadChunks, 1, 260, &cfg->uploadChunks) ||
        !readInt(parser, o.failAt, 0, big, &cfg->failAtBlock) ||
        !readInt(parser, o.noAckAt, 0, big, &cfg->noAckAtBlock) ||
        !readInt(parser, o.partialUploadAt, 0, big, &cfg->partialUploadAtBlock))
        return false;
    cfg->idByte = quint8(id);
    cfg->failCode = quint8(failCode);
    cfg->supports115200 = !parser.isSet(o.no115200);
    cfg->paceAtLineRate = parser.isSet(o.pace);
    cfg->neverAnswer = parser.isSet(o.neverAnswer);
    cfg->strayByteBeforeMarker = parser.isSet(o.strayByte);
    if (parser.isSet(o.memory)) {
        QFile file(parser.value(o.memory));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(file.fileName() + QStringLiteral(": ") + file.errorString());
            return false;
        }
        // An empty file gives an empty array, which UnitSimConfig treats as no memory supplied, so
        // the unit then starts with its default contents.
        cfg->memory = file.readAll();
    }
    return true;
}

// Shows at most the first 16 bytes, but the count is that of the whole message: 20 bytes print as
// "20 bytes:", 16 hex pairs and " ...". The hex text is kept in a named variable so that
// constData() stays valid during the call.
void logLine(const char* direction, const QByteArray& bytes) {
    const QByteArray hex = bytes.left(16).toHex(' ').toUpper();
    std::fprintf(stderr, "%s %d bytes: %s%s\n", direction, int(bytes.size()), hex.constData(),
                 bytes.size() > 16 ? " ..." : "");
}

} // namespace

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
    // Ends the process itself for --help, --version and unknown options, so the code below sees
    // only a command line that parsed.
    parser.process(app);

    // Handled before the configuration is built, so no terminal is opened and the values of the
    // other options are not checked.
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
    // Connected before the event loop starts, since the simulator reads and answers from that
    // loop.
    if (parser.isSet(options.verbose)) {
        QObject::connect(&sim, &UnitSim::requestReceived,
                         [](const QByteArray& m) { logLine("<-", m); });
        QObject::connect(&sim, &UnitSim::replySent, [](const QByteArray& m) { logLine("->", m); });
    }
    CancelSignal stop; // SIGINT and SIGTERM end the serving
    // Connected before the path is printed, so a caller that reads the path and signals at once
    // finds it in place. Leaving through quit() makes exec() return, which is what lets the memory
    // be saved below.
    QObject::connect(&stop, &CancelSignal::cancelRequested, &app, &QCoreApplication::quit);
    // Line-rate pacing wakes every few hundred microseconds; the kernel's default timer slack
    // (50 microseconds) would stretch each reply.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::printf("%s\n", qPrintable(sim.slavePath()));
    // Standard output is block-buffered when it is a pipe. Without the flush, a script waiting for
    // the path would get nothing while the loop runs.
    std::fflush(stdout);
    const int status = app.exec();
    // Runs after the loop, so the file holds what the downloads left. A failed save replaces the
    // loop's status with 1.
    if (parser.isSet(options.saveMemory)) {
        if (!writeFile(parser.value(options.saveMemory), sim.memory(), &error)) {
            fail(error);
            return 1;
        }
    }
    return status;
}
