// SPDX-License-Identifier: MIT
#pragma once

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
    int count = 0;                          // station: units per port, 0 for no limit
};

struct ParsedCommand {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    FlashRequest request;
    QString text; // the help text, or what is wrong with the command line
};

namespace FlashOptions {

// The synopsis of every command, one line each.
QString usageText();

// Parses a download or upload command line, from the command name on, for example
// {"upload", "out.bin", "--port", "COM2", "--chip", "4"}.
ParsedCommand parse(const QStringList& arguments);

// Parses a station command line, from the command name on, for example
// {"station", "image.bin", "--port", "COM1", "--port", "COM2", "--count", "3"}.
ParsedCommand parseStation(const QStringList& arguments);

// Parses "ports" (which takes no arguments), from the command name on.
ParsedCommand parsePorts(const QStringList& arguments);

// Blocks that a chip size 1, 2, 4 or 8 (Mbit) stands for; 0 for any other text.
int blocksForChip(const QString& chip);

// Largest block count the engine can take (a signed 16-bit count).
constexpr int MaxBlocks = 32767;

// Largest --count of a station.
constexpr int MaxStationCount = 1000000;

} // namespace FlashOptions
