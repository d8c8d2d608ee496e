// SPDX-License-Identifier: MIT
// Feeds arbitrary command lines to the parsers of kestrova-flash: the download, upload and
// ports commands and the PORT argument. Besides not crashing, every result must be one the
// program can act on:
//   - a command to run asks for a documented speed, a block count the engine takes (one of
//     the chip sizes when --chip was given), and its file is one of the arguments; written
//     back as a plain command line, it parses to the same request;
//   - help starts with the command's usage line, a usage error says what is wrong;
//   - PORT is either a COM number from 1 to 16 or an absolute device path, never both, and
//     a refused PORT says why.
//
// Input layout: the first byte's low two bits choose the command (0 download, 1 upload,
// 2 ports, 3 PORT alone); the rest, as UTF-8, holds the arguments separated by newlines (or NUL
// characters, which no argument can contain).
#include "flashcli/flashoptions.h"
#include "fuzzsupport.h"
#include "platform/portmap.h"
#include "runner/portargument.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

bool sameRequest(const FlashRequest& a, const FlashRequest& b) {
    return a.command == b.command && a.file == b.file && a.port == b.port && a.baud == b.baud &&
           a.verify == b.verify && a.events == b.events && a.blocks == b.blocks;
}

bool hasArgumentStarting(const QStringList& arguments, const char* prefix) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// Whether an option starting with `prefix` is given as an option, not as the value of the
// option before it ("--port --chip3" names a port "--chip3").
bool hasOptionStarting(const QStringList& arguments, const char* prefix) {
    const auto takesValue = [](const QString& argument) {
        if (!argument.startsWith(QLatin1String("--")) || argument.contains(QLatin1Char('=')))
            return false;
        const QString name = argument.mid(2);
        for (const FlashOptions::Option& option : FlashOptions::options()) {
            if (option.value && name == QLatin1String(option.name))
                return true;
        }
        return false;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String(prefix)))
            return true;
        if (takesValue(arguments[i]))
            ++i; // its value
    }
    return false;
}

// The request as a plain command line: options first, with their values attached, then the
// file after "--" so that a file name beginning with "-" stays a file name.
QStringList commandLineOf(const FlashRequest& request, bool upload) {
    QStringList arguments{upload ? QStringLiteral("upload") : QStringLiteral("download")};
    arguments << QStringLiteral("--port=") + request.port
              << QStringLiteral("--baud=") + request.baud;
    if (upload)
        arguments << QStringLiteral("--blocks=") + QString::number(request.blocks);
    if (request.verify)
        arguments << QStringLiteral("--verify");
    if (request.events)
        arguments << QStringLiteral("--events");
    arguments << QStringLiteral("--") << request.file;
    return arguments;
}

void checkFlashCommand(const QStringList& arguments) {
    const bool upload = arguments.first() == QLatin1String("upload");
    const ParsedCommand parsed = FlashOptions::parse(arguments);
    const ParsedCommand again = FlashOptions::parse(arguments);
    check(parsed.kind == again.kind && parsed.text == again.text &&
          sameRequest(parsed.request, again.request));
    switch (parsed.kind) {
    case ParsedCommand::Kind::UsageError:
        check(!parsed.text.isEmpty());
        return;
    case ParsedCommand::Kind::Help:
        check(parsed.text.startsWith(QStringLiteral("Usage: kestrova-flash ") + arguments.first()));
        return;
    case ParsedCommand::Kind::Version:
        return;
    case ParsedCommand::Kind::Run:
        break;
    }
    const FlashRequest& request = parsed.request;
    check(request.command ==
          (upload ? FlashRequest::Command::Upload : FlashRequest::Command::Download));
    check(request.baud == QLatin1String("57600") || request.baud == QLatin1String("115200"));
    check(arguments.mid(1).contains(request.file));
    check(hasArgumentStarting(arguments, "--port"));
    check(!request.events || hasArgumentStarting(arguments, "--events"));
    if (upload) {
        check(!request.verify);
        check(request.blocks >= 0 && request.blocks <= FlashOptions::MaxBlocks);
        if (hasOptionStarting(arguments, "--chip"))
            check(request.blocks == 256 || request.blocks == 1024 || request.blocks == 2048 ||
                  request.blocks == 4096);
    } else {
        check(request.blocks == 0);
        check(!request.verify || hasArgumentStarting(arguments, "--verify"));
    }
    const ParsedCommand written = FlashOptions::parse(commandLineOf(request, upload));
    check(written.kind == ParsedCommand::Kind::Run && sameRequest(written.request, request));
}

void checkPortsCommand(const QStringList& arguments) {
    const ParsedCommand parsed = FlashOptions::parsePorts(arguments);
    if (parsed.kind == ParsedCommand::Kind::UsageError)
        check(!parsed.text.isEmpty());
    if (parsed.kind == ParsedCommand::Kind::Help)
        check(parsed.text.startsWith(QLatin1String("Usage: kestrova-flash ports")));
}

void checkPort(const QString& text) {
    const PortArgument port = PortArguments::parse(text);
    const int number = PortMap::parsePortNumber(text);
    check(number >= 0 && number <= PortMap::LastPort);
    if (number != 0)
        check(PortMap::parsePortNumber(QStringLiteral("COM") + QString::number(number)) == number);
    if (!port.valid) {
        check(!port.error.isEmpty() && port.device.isEmpty());
        return;
    }
    check(port.error.isEmpty());
    if (port.device.isEmpty()) {
        check(port.number >= PortMap::FirstPort && port.number <= PortMap::LastPort);
        check(port.number == number);
        // A COM number comes back as it was given, without looking at any settings.
        check(PortArguments::assign(port) == port.number);
    } else {
        check(port.number == 0 && port.device.startsWith(QLatin1Char('/')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int mode = data[0] & 3;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // A command line cannot hold a NUL character: it separates arguments too.
    QStringList arguments =
        QString(text).replace(QChar(0), QLatin1Char('\n')).split(QLatin1Char('\n'));
    if (mode == 3) {
        for (const QString& argument : arguments)
            checkPort(argument);
        return 0;
    }
    static const char* const commands[] = {"download", "upload", "ports"};
    arguments.prepend(QLatin1String(commands[mode]));
    if (mode == 2)
        checkPortsCommand(arguments);
    else
        checkFlashCommand(arguments);
    for (const QString& argument : arguments)
        checkPort(argument);
    return 0;
}
