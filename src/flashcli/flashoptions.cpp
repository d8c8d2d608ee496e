// SPDX-License-Identifier: MIT
#include "flashcli/flashoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace FlashOptions {

namespace {

const QString ProgramName = QStringLiteral("kestrova-flash");

QCommandLineOption portOption(bool several) {
    return {QStringLiteral("port"),
            several ? QStringLiteral("COM number (COM3 or 3) or device path; give it again for "
                                     "each further unit to program at the same time.")
                    : QStringLiteral("COM number (COM3 or 3) or device path."),
            QStringLiteral("PORT")};
}

QCommandLineOption portsOption() {
    return {QStringLiteral("ports"),
            QStringLiteral("Several ports at once, separated by commas: COM1,COM2,/dev/ttyUSB3."),
            QStringLiteral("LIST")};
}

QCommandLineOption noLogOption() {
    return {QStringLiteral("no-log"), QStringLiteral("Write no activity log entry.")};
}

// Every PORT in the order --port gave them, then those of --ports. Empty with `error` set
// when one is empty or an upload got more than one.
QStringList portValues(const QCommandLineParser& parser, bool upload, QString* error) {
    QStringList ports = parser.values(QStringLiteral("port"));
    if (!upload) {
        for (const QString& list : parser.values(QStringLiteral("ports"))) {
            const QStringList items = list.split(QLatin1Char(','));
            if (items.contains(QString())) {
                *error = QStringLiteral("--ports %1: a port name is empty.").arg(list);
                return {};
            }
            ports += items;
        }
    }
    if (ports.isEmpty())
        *error = QStringLiteral("--port is missing.");
    else if (upload && ports.size() > 1)
        *error = QStringLiteral("upload takes exactly one --port.");
    return error->isEmpty() ? ports : QStringList();
}

QCommandLineOption baudOption() {
    return {QStringLiteral("baud"), QStringLiteral("Transfer speed: 57600 or 115200."),
            QStringLiteral("TEXT"), QStringLiteral("57600")};
}

QCommandLineOption eventsOption() {
    return {QStringLiteral("events"),
            QStringLiteral("Write one JSON event a line on stdout instead of plain text.")};
}

QCommandLineOption verifyOption() {
    return {QStringLiteral("verify"),
            QStringLiteral("After programming, read the unit back and compare.")};
}

QCommandLineOption traceOption() {
    return {QStringLiteral("trace"),
            QStringLiteral("Trace every byte on the line and the link states on stderr.")};
}

QCommandLineOption countOption() {
    return {QStringLiteral("count"),
            QStringLiteral("Stop each port after N units (1 to 1000000); without it, run until "
                           "stopped."),
            QStringLiteral("N")};
}

QCommandLineOption chipOption() {
    return {QStringLiteral("chip"),
            QStringLiteral("Chip size in Mbit: 1, 2, 4 or 8 (256, 1024, 2048, 4096 blocks)."),
            QStringLiteral("SIZE")};
}

QCommandLineOption blocksOption() {
    return {QStringLiteral("blocks"),
            QStringLiteral("Number of 256-byte blocks to read, 0 to 32767."), QStringLiteral("N")};
}

ParsedCommand usageError(const QString& what) {
    ParsedCommand result;
    result.kind = ParsedCommand::Kind::UsageError;
    result.text = what;
    return result;
}

QString commandHelp(QCommandLineParser& parser, const QString& synopsis) {
    QString options = parser.helpText();
    const qsizetype start = options.indexOf(QLatin1String("Options:"));
    if (start >= 0)
        options = options.mid(start);
    return QStringLiteral("Usage: ") + ProgramName + QLatin1Char(' ') + synopsis +
           QStringLiteral("\n\n") + options;
}

// Runs the parser; a ParsedCommand with kind Run means "go on".
ParsedCommand runParser(QCommandLineParser& parser, const QStringList& arguments,
                        const QString& synopsis) {
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    QStringList withProgram = arguments;
    withProgram.replace(0, ProgramName);
    if (!parser.parse(withProgram))
        return usageError(parser.errorText());
    ParsedCommand result;
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.kind = ParsedCommand::Kind::Help;
        result.text = commandHelp(parser, synopsis);
    } else if (parser.isSet(version)) {
        result.kind = ParsedCommand::Kind::Version;
    } else {
        result.kind = ParsedCommand::Kind::Run;
    }
    return result;
}

bool readBlocks(const QString& text, int* blocks) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0 || value > MaxBlocks || text.trimmed() != text)
        return false;
    *blocks = value;
    return true;
}

// The engine runs at 57600 for any text it does not know, so anything else would run at a
// speed the command line did not ask for.
bool isDocumentedBaud(const QString& text) {
    return text == QLatin1String("57600") || text == QLatin1String("115200");
}

// The file, the ports and the options every command that runs units takes; false when --baud
// is not a documented speed.
bool takeRunOptions(const QCommandLineParser& parser, const QString& file, const QStringList& ports,
                    FlashRequest& request) {
    request.file = file;
    request.port = ports.first();
    request.ports = ports;
    request.log = !parser.isSet(QStringLiteral("no-log"));
    request.baud = parser.value(QStringLiteral("baud"));
    request.events = parser.isSet(QStringLiteral("events"));
    request.trace = parser.isSet(QStringLiteral("trace"));
    return isDocumentedBaud(request.baud);
}

ParsedCommand uploadSize(const QCommandLineParser& parser, ParsedCommand result) {
    const bool chip = parser.isSet(QStringLiteral("chip"));
    const bool blocks = parser.isSet(QStringLiteral("blocks"));
    if (chip == blocks)
        return usageError(QStringLiteral("upload needs exactly one of --chip and --blocks."));
    if (chip) {
        result.request.blocks = blocksForChip(parser.value(QStringLiteral("chip")));
        if (result.request.blocks == 0)
            return usageError(QStringLiteral("--chip must be 1, 2, 4 or 8."));
    } else if (!readBlocks(parser.value(QStringLiteral("blocks")), &result.request.blocks)) {
        return usageError(QStringLiteral("--blocks must be a number from 0 to 32767."));
    }
    return result;
}

} // namespace

QString usageText() {
    const QString prefix = QStringLiteral("       ") + ProgramName + QLatin1Char(' ');
    return QStringLiteral("Usage: ") + ProgramName +
           QStringLiteral(" download IMAGE --port PORT [--port PORT ...] [--baud TEXT] [--verify] "
                          "[--events] [--trace] [--no-log]\n") +
           prefix +
           QStringLiteral("upload FILE --port PORT (--chip 1|2|4|8 | --blocks N) [--baud TEXT] "
                          "[--events] [--trace] [--no-log]\n") +
           prefix +
           QStringLiteral("station IMAGE --port PORT [--port PORT ...] [--baud TEXT] [--verify] "
                          "[--count N] [--events] [--trace] [--no-log]\n") +
           prefix + QStringLiteral("ports\n") + prefix + QStringLiteral("info IMAGE [--json]\n") +
           prefix + QStringLiteral("compare FILE1 FILE2\n");
}

int blocksForChip(const QString& chip) {
    if (chip == QLatin1String("1"))
        return 256;
    if (chip == QLatin1String("2"))
        return 1024;
    if (chip == QLatin1String("4"))
        return 2048;
    if (chip == QLatin1String("8"))
        return 4096;
    return 0;
}

ParsedCommand parse(const QStringList& arguments) {
    const bool upload = arguments.value(0) == QLatin1String("upload");
    QCommandLineParser parser;
    parser.addPositionalArgument(upload ? QStringLiteral("FILE") : QStringLiteral("IMAGE"),
                                 upload ? QStringLiteral("File to create with the unit's memory.")
                                        : QStringLiteral("Image file to program."));
    parser.addOption(portOption(!upload));
    if (!upload)
        parser.addOption(portsOption());
    parser.addOption(baudOption());
    if (upload) {
        parser.addOption(chipOption());
        parser.addOption(blocksOption());
    } else {
        parser.addOption(verifyOption());
    }
    parser.addOption(eventsOption());
    parser.addOption(traceOption());
    parser.addOption(noLogOption());
    const QString synopsis =
        upload ? QStringLiteral("upload FILE --port PORT (--chip 1|2|4|8 | --blocks N) "
                                "[--baud TEXT] [--events] [--trace] [--no-log]")
               : QStringLiteral("download IMAGE --port PORT [--port PORT ...] [--baud TEXT] "
                                "[--verify] [--events] [--trace] [--no-log]");
    ParsedCommand result = runParser(parser, arguments, synopsis);
    if (result.kind != ParsedCommand::Kind::Run)
        return result;

    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(upload ? QStringLiteral("upload needs exactly one FILE.")
                                 : QStringLiteral("download needs exactly one IMAGE."));
    QString portError;
    const QStringList ports = portValues(parser, upload, &portError);
    if (ports.isEmpty())
        return usageError(portError);
    result.request.command =
        upload ? FlashRequest::Command::Upload : FlashRequest::Command::Download;
    if (!takeRunOptions(parser, files.first(), ports, result.request))
        return usageError(QStringLiteral("--baud must be 57600 or 115200."));
    if (!upload) {
        result.request.verify = parser.isSet(QStringLiteral("verify"));
        return result;
    }
    return uploadSize(parser, result);
}

ParsedCommand parseStation(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("IMAGE"),
                                 QStringLiteral("Image file to program into every unit."));
    parser.addOption({QStringLiteral("port"),
                      QStringLiteral("COM number (COM3 or 3), device path or rfc2217://HOST:PORT; "
                                     "give it again for each further port of the station."),
                      QStringLiteral("PORT")});
    parser.addOption(portsOption());
    parser.addOption(baudOption());
    parser.addOption(verifyOption());
    parser.addOption(countOption());
    parser.addOption(eventsOption());
    parser.addOption(traceOption());
    parser.addOption(noLogOption());
    const QString synopsis =
        QStringLiteral("station IMAGE --port PORT [--port PORT ...] [--baud TEXT] [--verify] "
                       "[--count N] [--events] [--trace] [--no-log]\n\n") +
        QStringLiteral(
            "Every port programs each unit that is connected to it, then waits for the next:\n"
            "it waits for a unit without a time limit, programs it (and with --verify reads it\n"
            "back after the power-cycle prompt), logs it, prints one line for it and waits for\n"
            "the next unit. The next loader that answers after a unit was told to reboot is the\n"
            "next unit. A unit's failure never stops its port or another one; a device that is\n"
            "gone is reported once and looked for every second, a network port whose server is\n"
            "away is tried again after a growing pause (at most 10 s).\n"
            "Output: one line a unit on stdout, for example\n"
            "  2026-03-14 09:30:12 COM1 unit 3 succeeded, 00:41: Programming was completed "
            "successfully.\n"
            "and one when a port becomes unavailable and when it is back; on a terminal one\n"
            "status line per port on stderr; a summary per port and in total at the end.\n"
            "--events: JSON objects, each with \"port\" and \"unit\" (the unit's number on\n"
            "its port), a \"waiting\" event when a port starts waiting for a unit.\n"
            "Ctrl+C or SIGTERM: the units being programmed finish and no new unit starts; a\n"
            "second one cancels them (each still gets its reboot request).\n"
            "Exit status: 0 when every unit succeeded, else the status of the first unit that\n"
            "failed (1 to 6, as for download); 5 when IMAGE fails its check; 64 usage error.");
    ParsedCommand result = runParser(parser, arguments, synopsis);
    if (result.kind != ParsedCommand::Kind::Run)
        return result;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(QStringLiteral("station needs exactly one IMAGE."));
    QString portError;
    const QStringList ports = portValues(parser, false, &portError);
    if (ports.isEmpty())
        return usageError(portError);
    result.request.command = FlashRequest::Command::Station;
    if (!takeRunOptions(parser, files.first(), ports, result.request))
        return usageError(QStringLiteral("--baud must be 57600 or 115200."));
    result.request.verify = parser.isSet(QStringLiteral("verify"));
    if (parser.isSet(QStringLiteral("count"))) {
        const QString text = parser.value(QStringLiteral("count"));
        bool ok = false;
        const int count = text.toInt(&ok, 10);
        if (!ok || count < 1 || count > MaxStationCount || text.trimmed() != text)
            return usageError(
                QStringLiteral("--count must be a number from 1 to %1.").arg(MaxStationCount));
        result.request.count = count;
    }
    return result;
}

ParsedCommand parsePorts(const QStringList& arguments) {
    QCommandLineParser parser;
    ParsedCommand result = runParser(parser, arguments, QStringLiteral("ports"));
    if (result.kind == ParsedCommand::Kind::Run && !parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("ports takes no arguments."));
    return result;
}

} // namespace FlashOptions
