// SPDX-License-Identifier: MIT
#include "flashcli/flashoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace FlashOptions {

namespace {

// Holds one set of tables that describes the commands, their options and their positional
// arguments, and turns a command line into a ParsedCommand or into usage and help text. Both
// directions filter the tables by a command's bit: addOptions() loads a QCommandLineParser from
// them, and synopsis() writes the usage line from the same rows. The parse functions share one
// path: runParser() deals with syntax errors, --help and --version, and when it returns Kind::Run
// the caller goes on to check counts, ports, speed and sizes. The first problem found ends the
// reading with a usage error. Nothing here opens a file or a port, and the tables are constant, so
// a call leaves no state behind for the next one.
const QString ProgramName = QStringLiteral("kestrova-flash");

// takeRunOptions() reads the options declared for this set, so a command that goes through it must
// be in here. Without its bit the parser would not know --baud, its value would come back empty
// and the speed check would refuse the command line.
constexpr Commands RunCommands = Download | Upload | Station;

// helpHead() puts this between the usage line and the option columns as it stands. Nothing wraps
// it again, so the line breaks are the \n in the text, not the ends of the literals: "completed "
// and "successfully.\n" come out as one line.
const char* const StationAbout =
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
    "failed (1 to 6, as for download); 5 when IMAGE fails its check; 64 usage error.";

const char* const RecordsAbout =
    "Lists the production record, newest first: a table, or every column with --csv\n"
    "(RFC 4180) or --json (one object a line). --summary counts the units by day, image\n"
    "version and port, with the yield. The filters take the units whose outcome matches\n"
    "(WHEN: 2027-01-05, 2027-01-05 09:30 or 2027-01-05T09:30:12Z). --database reads a\n"
    "shared server instead of the local record. --pending prints how many rows wait for\n"
    "the shared server; --forward sends them (to --database URL, else to the server of\n"
    "the settings) and exits.\n"
    "Exit status: 0; 4 stopped by Ctrl+C or SIGTERM; 5 the record or the server cannot\n"
    "be read, or not every row could be sent; 64 usage error.";

// infoOf() relies on an entry for each Command value. Where the last field is false, the text has
// to describe the options itself, as "info" does for --json, because helpText() adds no columns.
const QList<CommandInfo> CommandList = {
    {Download, "download", nullptr, true},
    {Upload, "upload", nullptr, true},
    {Station, "station", StationAbout, true},
    {Ports, "ports", nullptr, true},
    {Info, "info",
     "Prints the information read from an image file: checksum, version, language,\n"
     "date stamp, model, file name, folder, size, class, type and format check.\n"
     "With --json the record is printed as one JSON object.\n"
     "Exit status: 0 read, 5 the file could not be read.",
     false},
    {Compare, "compare",
     "Compares two image files byte by byte, as the File Compare window does.\n"
     "Exit status: 0 identical, 1 different, 2 the files could not be compared.",
     false},
    {Records, "records", RecordsAbout, true},
};

// A name may stand here several times as long as the command sets do not overlap:
// QCommandLineParser refuses a second option of the same name, and the later row would be lost for
// that command. The values column ("1|2|4|8") goes into the synopsis and is not enforced by the
// parser, so --chip 3 parses and is refused later by uploadSize().
const QList<Option> OptionList = {
    {"port", "PORT", Download, Synopsis::Repeated,
     "COM number (COM3 or 3) or device path; give it again for each further unit to program "
     "at the same time.",
     nullptr, nullptr},
    {"port", "PORT", Upload, Synopsis::Required, "COM number (COM3 or 3) or device path.", nullptr,
     nullptr},
    {"port", "PORT", Station, Synopsis::Repeated,
     "COM number (COM3 or 3), device path or rfc2217://HOST:PORT; give it again for each "
     "further port of the station.",
     nullptr, nullptr},
    {"ports", "LIST", Download | Station, Synopsis::Hidden,
     "Several ports at once, separated by commas: COM1,COM2,/dev/ttyUSB3.", nullptr, nullptr},
    {"baud", "TEXT", RunCommands, Synopsis::Optional, "Transfer speed: 57600 or 115200.", nullptr,
     "57600"},
    {"chip", "SIZE", Upload, Synopsis::OneOf,
     "Chip size in Mbit: 1, 2, 4 or 8 (256, 1024, 2048, 4096 blocks).", "1|2|4|8", nullptr},
    {"blocks", "N", Upload, Synopsis::OneOf, "Number of 256-byte blocks to read, 0 to 32767.",
     nullptr, nullptr},
    {"verify", nullptr, Download | Station, Synopsis::Optional,
     "After programming, read the unit back and compare.", nullptr, nullptr},
    {"count", "N", Station, Synopsis::Optional,
     "Stop each port after N units (1 to 1000000); without it, run until stopped.", nullptr,
     nullptr},
    {"events", nullptr, RunCommands, Synopsis::Optional,
     "Write one JSON event a line on stdout instead of plain text.", nullptr, nullptr},
    {"trace", nullptr, RunCommands, Synopsis::Optional,
     "Trace every byte on the line and the link states on stderr.", nullptr, nullptr},
    {"no-log", nullptr, RunCommands, Synopsis::Optional, "Write no activity log entry.", nullptr,
     nullptr},
    {"no-record", nullptr, RunCommands, Synopsis::Optional,
     "Keep no row of the production record for these units.", nullptr, nullptr},
    {"metrics", "FILE", Station, Synopsis::Optional,
     "Keep FILE up to date with the station's figures (Prometheus text format).", nullptr, nullptr},
    {"json", nullptr, Info, Synopsis::Optional, "Print the record as one JSON object.", nullptr,
     nullptr},
    {"csv", nullptr, Records, Synopsis::Optional, "Every column as CSV (RFC 4180).", nullptr,
     nullptr},
    {"json", nullptr, Records, Synopsis::Optional, "Every column, one JSON object a line.", nullptr,
     nullptr},
    {"summary", nullptr, Records, Synopsis::Optional,
     "Counts by day, image version and port, with the yield.", nullptr, nullptr},
    {"since", "WHEN", Records, Synopsis::Optional, "Units finished at or after WHEN.", nullptr,
     nullptr},
    {"until", "WHEN", Records, Synopsis::Optional,
     "Units finished before the end of WHEN (a date: the whole day).", nullptr, nullptr},
    {"port", "LABEL", Records, Synopsis::Optional, "Units of the port LABEL (COM3).", nullptr,
     nullptr},
    {"outcome", "OUTCOME", Records, Synopsis::Optional,
     "Units of that outcome: succeeded, failed or canceled.", "succeeded|failed|canceled", nullptr},
    {"image", "IMAGE", Records, Synopsis::Optional,
     "Units of that image: its path, its file name or its version.", nullptr, nullptr},
    {"host", "NAME", Records, Synopsis::Optional, "Units of the host NAME.", nullptr, nullptr},
    {"batch", "ID", Records, Synopsis::Optional, "Units of the batch ID.", nullptr, nullptr},
    {"database", "URL", Records, Synopsis::Optional,
     "The shared server postgresql://HOST:PORT/DBNAME?user=NAME instead of the local record.",
     nullptr, nullptr},
    {"pending", nullptr, Records, Synopsis::Optional,
     "Print how many rows wait for the shared server.", nullptr, nullptr},
    {"forward", nullptr, Records, Synopsis::Optional,
     "Send the rows that wait to the shared server and exit.", nullptr, nullptr},
};

// IMAGE has one row per command because its help differs. Two rows for one command make two words
// in its synopsis, in this order: "compare FILE1 FILE2".
const QList<Argument> ArgumentList = {
    {"IMAGE", Download, "Image file to program."},
    {"FILE", Upload, "File to create with the unit's memory."},
    {"IMAGE", Station, "Image file to program into every unit."},
    {"IMAGE", Info, "Image file to read."},
    {"FILE1", Compare, "First file."},
    {"FILE2", Compare, "Second file."},
};

QString latin1(const char* text) {
    // Each byte becomes one character, so the table texts must stay ASCII or Latin-1. A letter
    // stored as UTF-8 would show as several wrong characters.
    return QString::fromLatin1(text);
}

// "--port PORT" as the synopsis writes it.
QString synopsisForm(const Option& option) {
    QString text = QStringLiteral("--") + latin1(option.name);
    // The list of values wins over the value's name: --chip has both and gives "--chip 1|2|4|8",
    // --baud has only a name and gives "--baud TEXT", and a switch has neither and gives
    // "--verify".
    if (option.values)
        text += QLatin1Char(' ') + latin1(option.values);
    else if (option.value)
        text += QLatin1Char(' ') + latin1(option.value);
    return text;
}

// The options of `command` in the parser, in the order of the declaration.
void addOptions(QCommandLineParser& parser, Command command) {
    // This feeds the help text only. The parser accepts any number of positional arguments, so the
    // callers have to count them.
    for (const Argument& argument : ArgumentList) {
        if (argument.commands & command)
            parser.addPositionalArgument(latin1(argument.name), latin1(argument.help));
    }
    for (const Option& option : optionsOf(command)) {
        QCommandLineOption parsed(latin1(option.name), latin1(option.help));
        // The value name is what makes the option take a value. Left out, the option is a switch,
        // and the word after it would be read as a positional argument.
        if (option.value)
            parsed.setValueName(latin1(option.value));
        // value() returns the default when the option is not given, but isSet() still says false.
        if (option.defaultValue)
            parsed.setDefaultValue(latin1(option.defaultValue));
        parser.addOption(parsed);
    }
}

// Every PORT in the order --port gave them, then those of --ports. Empty with `error` set
// when one is empty or an upload got more than one.
QStringList portValues(const QCommandLineParser& parser, bool upload, QString* error) {
    // "port" must not get a default value in the table: values() would return it, the list would
    // not be empty and a missing --port would go unnoticed.
    QStringList ports = parser.values(QStringLiteral("port"));
    // Upload does not declare --ports, and asking the parser for an undeclared option logs a
    // warning.
    if (!upload) {
        for (const QString& list : parser.values(QStringLiteral("ports"))) {
            const QStringList items = list.split(QLatin1Char(','));
            // split() keeps empty parts, so "COM1,,COM2", a trailing comma and an empty list all
            // contain an empty string and are refused here.
            if (items.contains(QString())) {
                *error = QStringLiteral("--ports %1: a port name is empty.").arg(list);
                return {};
            }
            // With --ports COM1,COM2 --port COM3 the result is COM3, COM1, COM2, whatever the
            // order on the command line. The first one becomes request.port.
            ports += items;
        }
    }
    if (ports.isEmpty())
        *error = QStringLiteral("--port is missing.");
    else if (upload && ports.size() > 1)
        *error = QStringLiteral("upload takes exactly one --port.");
    // The caller must pass in an empty error string: text left from before would turn good ports
    // into a failure. An empty result therefore means that the error is set, which is the one
    // thing callers test.
    return error->isEmpty() ? ports : QStringList();
}

ParsedCommand usageError(const QString& what) {
    // Starting from a fresh ParsedCommand drops whatever a caller had already filled into its
    // request, so a refused command line carries no half-read values.
    ParsedCommand result;
    result.kind = ParsedCommand::Kind::UsageError;
    result.text = what;
    return result;
}

// The reference points into CommandList and stays valid while the program runs. A command without
// an entry would reach Q_UNREACHABLE(), which is undefined behaviour, so a new Command value needs
// its row first.
const CommandInfo& infoOf(Command command) {
    for (const CommandInfo& info : CommandList) {
        if (info.command == command)
            return info;
    }
    Q_UNREACHABLE();
}

// The usage line of `command`, then its own text, if any.
QString helpHead(Command command) {
    QString text = QStringLiteral("Usage: ") + ProgramName + QLatin1Char(' ') + synopsis(command);
    if (const char* about = infoOf(command).about)
        text += QStringLiteral("\n\n") + latin1(about);
    return text;
}

// Runs the parser of `command`, which holds its options; a ParsedCommand with kind Run means
// "go on".
ParsedCommand runParser(QCommandLineParser& parser, const QStringList& arguments, Command command) {
    // addHelpOption() also declares --help-all, which is why that name can be asked for below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    QStringList withProgram = arguments;
    // QCommandLineParser skips the first element as the program's name. Here that element is the
    // command's name, so it is replaced; it thus never counts as a positional argument. The list
    // must have at least one element.
    withProgram.replace(0, ProgramName);
    // parse() reports an error by its result, where process() would print it and end the program.
    // An unknown option or a missing value is refused even when --help is given too.
    if (!parser.parse(withProgram))
        return usageError(parser.errorText());
    ParsedCommand result;
    // Help and version are answered before the callers check files and ports, so "upload --help"
    // works without a FILE or --port. Help wins when both are given.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString columns = parser.helpText();
        // Qt's text begins with its own usage line, which is cut off because helpHead() supplies a
        // better one. If the heading is not found, for instance because it is translated, the text
        // is kept whole.
        const qsizetype start = columns.indexOf(QLatin1String("Options:"));
        if (start >= 0)
            columns = columns.mid(start);
        result.kind = ParsedCommand::Kind::Help;
        result.text = helpHead(command) + QStringLiteral("\n\n") + columns;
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
    // toInt() ignores surrounding spaces, so the comparison with the trimmed text is what refuses
    // " 16". A number too large for an int clears ok, 32768 fails the range, and 0 is accepted. On
    // failure *blocks is left as it was.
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
    // first() needs a non-empty list, so callers must have refused an empty result of portValues()
    // before this.
    request.port = ports.first();
    request.ports = ports;
    request.log = !parser.isSet(QStringLiteral("no-log"));
    request.record = !parser.isSet(QStringLiteral("no-record"));
    // Without --baud this is the default from the option table, 57600, which passes the check at
    // the end. On false the other fields are already filled in, and the callers discard them.
    request.baud = parser.value(QStringLiteral("baud"));
    request.events = parser.isSet(QStringLiteral("events"));
    request.trace = parser.isSet(QStringLiteral("trace"));
    return isDocumentedBaud(request.baud);
}

ParsedCommand uploadSize(const QCommandLineParser& parser, ParsedCommand result) {
    const bool chip = parser.isSet(QStringLiteral("chip"));
    const bool blocks = parser.isSet(QStringLiteral("blocks"));
    // Equal means both given or neither given, and both cases are refused.
    if (chip == blocks)
        return usageError(QStringLiteral("upload needs exactly one of --chip and --blocks."));
    if (chip) {
        result.request.blocks = blocksForChip(parser.value(QStringLiteral("chip")));
        // 0 is the lookup's sign for an unknown size and cannot be confused with a real one. With
        // --blocks, on the other hand, 0 is a count the user may ask for.
        if (result.request.blocks == 0)
            return usageError(QStringLiteral("--chip must be 1, 2, 4 or 8."));
    } else if (!readBlocks(parser.value(QStringLiteral("blocks")), &result.request.blocks)) {
        return usageError(QStringLiteral("--blocks must be a number from 0 to 32767."));
    }
    return result;
}

} // namespace

// The list is built at start-up, so another source file must not call this from the initializer of
// a global: it could still find the list empty.
const QList<CommandInfo>& commands() {
    return CommandList;
}

const QList<Option>& options() {
    return OptionList;
}

QList<Option> optionsOf(Command command) {
    QList<Option> taken;
    for (const Option& option : OptionList) {
        // The bits decide: RunCommands is 1 | 2 | 4 = 7, so for Station (4) the test 7 & 4 holds
        // and --baud is taken, while for Records (64) it gives 0.
        if (option.commands & command)
            taken.append(option);
    }
    return taken;
}

// The command and its arguments, then the options it needs, then those it may be given, each
// in the order of the declaration.
QString synopsis(Command command) {
    // For upload this builds "upload FILE --port PORT (--chip 1|2|4|8 | --blocks N) [--baud TEXT]
    // [--events] [--trace] [--no-log] [--no-record]".
    QStringList words{latin1(infoOf(command).name)};
    for (const Argument& argument : ArgumentList) {
        if (argument.commands & command)
            words << latin1(argument.name);
    }
    const QList<Option> taken = optionsOf(command);
    QStringList oneOf;
    // Hidden options match no branch here nor in the loop below, which keeps --ports out of the
    // usage line.
    for (const Option& option : taken) {
        const QString form = synopsisForm(option);
        if (option.synopsis == Synopsis::Required)
            words << form;
        else if (option.synopsis == Synopsis::Repeated)
            words << form + QStringLiteral(" [") + form + QStringLiteral(" ...]");
        else if (option.synopsis == Synopsis::OneOf)
            oneOf << form;
    }
    if (!oneOf.isEmpty())
        words << QLatin1Char('(') + oneOf.join(QStringLiteral(" | ")) + QLatin1Char(')');
    // A second pass is needed because the table mixes the kinds: --baud is declared before --chip,
    // yet has to follow it in the line.
    for (const Option& option : taken) {
        if (option.synopsis == Synopsis::Optional)
            words << QLatin1Char('[') + synopsisForm(option) + QLatin1Char(']');
    }
    return words.join(QLatin1Char(' '));
}

QString usageText() {
    QString text;
    for (const CommandInfo& info : CommandList) {
        // The first line gets "Usage: ", the later ones seven spaces, so that the program names
        // stand under each other.
        text += (text.isEmpty() ? QStringLiteral("Usage: ") : QStringLiteral("       ")) +
                ProgramName + QLatin1Char(' ') + synopsis(info.command) + QLatin1Char('\n');
    }
    return text;
}

QString helpText(Command command) {
    // Unlike helpHead(), this puts the command's own text directly under the usage line, without
    // an empty line, and ends with a line break.
    QString text = QStringLiteral("Usage: ") + ProgramName + QLatin1Char(' ') + synopsis(command);
    if (const char* about = infoOf(command).about)
        text += QLatin1Char('\n') + latin1(about);
    return text + QLatin1Char('\n');
}

int blocksForChip(const QString& chip) {
    // The sizes are looked up, not calculated: 2, 4 and 8 give 512 blocks per Mbit, but 1 gives
    // 256. The text must match exactly, so "04" or "4 " gives 0.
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
    // Any first word other than "upload" is read as a download, so the caller must send the other
    // commands to their own functions.
    const bool upload = arguments.value(0) == QLatin1String("upload");
    const Command command = upload ? Upload : Download;
    QCommandLineParser parser;
    addOptions(parser, command);
    ParsedCommand result = runParser(parser, arguments, command);
    if (result.kind != ParsedCommand::Kind::Run)
        return result;

    // From here on the order of the checks decides which message a command line with several
    // mistakes gets: files, ports, speed, then the upload size.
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
    // --verify is not declared for upload, so it is asked for in the download branch only.
    // request.verify keeps its default, false, for an upload.
    if (!upload) {
        result.request.verify = parser.isSet(QStringLiteral("verify"));
        return result;
    }
    return uploadSize(parser, result);
}

ParsedCommand parseStation(const QStringList& arguments) {
    QCommandLineParser parser;
    addOptions(parser, Station);
    ParsedCommand result = runParser(parser, arguments, Station);
    if (result.kind != ParsedCommand::Kind::Run)
        return result;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(QStringLiteral("station needs exactly one IMAGE."));
    QString portError;
    // False stands for "not an upload": --ports is read and more than one port is allowed.
    const QStringList ports = portValues(parser, false, &portError);
    if (ports.isEmpty())
        return usageError(portError);
    result.request.command = FlashRequest::Command::Station;
    if (!takeRunOptions(parser, files.first(), ports, result.request))
        return usageError(QStringLiteral("--baud must be 57600 or 115200."));
    result.request.verify = parser.isSet(QStringLiteral("verify"));
    // An empty file name in the request means that no metrics file is kept, so "--metrics=" has to
    // be refused here or it would silently switch the metrics off.
    if (parser.isSet(QStringLiteral("metrics"))) {
        result.request.metrics = parser.value(QStringLiteral("metrics"));
        if (result.request.metrics.isEmpty())
            return usageError(QStringLiteral("--metrics needs a file name."));
    }
    // Without --count the request keeps 0, which means no limit. That is why the range starts at
    // 1: --count 0 is an error and not another way to say "run until stopped".
    if (parser.isSet(QStringLiteral("count"))) {
        const QString text = parser.value(QStringLiteral("count"));
        bool ok = false;
        const int count = text.toInt(&ok, 10);
        // As in readBlocks(), the trimmed text is compared because toInt() would accept " 3".
        if (!ok || count < 1 || count > MaxStationCount || text.trimmed() != text)
            return usageError(
                QStringLiteral("--count must be a number from 1 to %1.").arg(MaxStationCount));
        result.request.count = count;
    }
    return result;
}

ParsedCommand parseRecords(const QStringList& arguments) {
    QCommandLineParser parser;
    addOptions(parser, Records);
    // Here --port is a filter by label, so portValues() and its rule that a port is required do
    // not apply. Values such as WHEN or OUTCOME pass unchecked, and the request keeps its
    // defaults.
    return runParser(parser, arguments, Records);
}

ParsedCommand parsePorts(const QStringList& arguments) {
    QCommandLineParser parser;
    addOptions(parser, Ports);
    ParsedCommand result = runParser(parser, arguments, Ports);
    // The arguments are counted only for Kind::Run, so "ports --help COM1" still shows the help
    // and an earlier syntax error keeps its own message.
    if (result.kind == ParsedCommand::Kind::Run && !parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("ports takes no arguments."));
    return result;
}

} // namespace FlashOptions
