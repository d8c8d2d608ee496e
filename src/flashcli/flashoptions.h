// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What a download, upload or station command line asks for.
struct FlashRequest {
    enum class Command { Download, Upload, Station };
    Command command = Command::Download;
    QString file;                           // image to program, or file to create
    QString port;                           // PORT as given: "COM3", "3" or a device path
    QStringList ports;                      // every PORT in order (download only: several)
    QString baud = QStringLiteral("57600"); // "57600" or "115200", handed to the engine
    bool verify = false;                    // download: read back and compare afterwards
    bool events = false;                    // JSON events on stdout instead of plain lines
    bool trace = false;                     // the wire trace on stderr
    int blocks = 0;                         // upload: 256-byte blocks to read
    bool log = true;                        // write the activity log entry of each unit
    bool record = true;                     // keep each unit's row of the production record
    int count = 0;                          // station: units per port, 0 for no limit
    QString metrics;                        // station: the metrics file to keep; empty: none
};

struct ParsedCommand {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    FlashRequest request;
    QString text; // the help text, or what is wrong with the command line
};

// The commands of kestrova-flash, their arguments and their options, declared once: the
// parsers, the usage synopsis and every --help text are made from this declaration.
namespace FlashOptions {

// The commands, in the order the usage lists them. Each is a bit, so that an option can name
// the set of commands that take it.
enum Command : unsigned {
    Download = 1U << 0,
    Upload = 1U << 1,
    Station = 1U << 2,
    Ports = 1U << 3,
    Info = 1U << 4,
    Compare = 1U << 5,
    Records = 1U << 6,
};
using Commands = unsigned;

// How the usage synopsis shows an option.
enum class Synopsis {
    Required, // --port PORT
    Repeated, // --port PORT [--port PORT ...]
    OneOf,    // one of the OneOf options of the command: (--chip 1|2|4|8 | --blocks N)
    Optional, // [--baud TEXT], [--verify]
    Hidden,   // listed by --help only
};

// One option as the commands in `commands` take it. An option that reads differently for
// some commands (its help text, say) has a declaration for each.
struct Option {
    const char* name;         // without the dashes: "port"
    const char* value;        // the value's name in the help ("PORT"); null for a switch
    Commands commands;        // the commands that take it so
    Synopsis synopsis;        // how the usage shows it
    const char* help;         // its line in --help
    const char* values;       // the values the usage shows instead of `value` ("1|2|4|8")
    const char* defaultValue; // the value without the option; null for none
};

// One positional argument of the commands in `commands`.
struct Argument {
    const char* name; // "IMAGE"
    Commands commands;
    const char* help;
};

struct CommandInfo {
    Command command;
    const char* name;  // "download"
    const char* about; // the text --help shows after the usage line; null for none
    // Its --help lists the options and arguments in columns (parsed by QCommandLineParser),
    // or shows only the usage line and `about`.
    bool optionColumns;
};

// Every command and option, in the order the usage and --help show them.
const QList<CommandInfo>& commands();
const QList<Option>& options();
// The options that `command` takes, in order.
QList<Option> optionsOf(Command command);

// One command's synopsis without the program's name: "ports", "info IMAGE [--json]".
QString synopsis(Command command);
// The synopsis of every command, one line each.
QString usageText();
// The --help text of a command whose options are not in columns (info, compare).
QString helpText(Command command);

// Parses a download or upload command line, from the command name on, for example
// {"upload", "out.bin", "--port", "COM2", "--chip", "4"}.
ParsedCommand parse(const QStringList& arguments);

// Parses a station command line, from the command name on, for example
// {"station", "image.bin", "--port", "COM1", "--port", "COM2", "--count", "3"}.
ParsedCommand parseStation(const QStringList& arguments);

// Parses "ports" (which takes no arguments), from the command name on.
ParsedCommand parsePorts(const QStringList& arguments);

// Reads "records" as far as every command is read, from the command name on: --help,
// --version, options it does not take and values that are missing. Kind Run means that the
// records command's own reading (RecordsCommand::parse) goes on from there.
ParsedCommand parseRecords(const QStringList& arguments);

// Blocks that a chip size 1, 2, 4 or 8 (Mbit) stands for; 0 for any other text.
int blocksForChip(const QString& chip);

// Largest block count the engine can take (a signed 16-bit count).
constexpr int MaxBlocks = 32767;

// Largest --count of a station.
constexpr int MaxStationCount = 1000000;

} // namespace FlashOptions
