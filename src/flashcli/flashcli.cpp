// SPDX-License-Identifier: MIT
#include "flashcli/flashcli.h"

#include "flashcli/cliwriter.h"
#include "flashcli/exitstatus.h"
#include "flashcli/flashoptions.h"
#include "flashcli/flashrun.h"
#include "flashcli/infocommands.h"
#include "flashcli/recordsrun.h"
#include "flashcli/stationrun.h"
#include "kestrova_version.h"
#include "platform/portmap.h"
#include "platform/visibletext.h"
#include "runner/portresolver.h"

#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {

// Picks a command from the first argument after the program name and returns the exit status.
// Flash runs and the port list parse their arguments first and stop early on help, version or a
// usage error. The info and compare commands get text streams instead and give back their own
// status, and whatever is left is answered as a top-level option or an unknown command. Usage
// errors share one path, which writes to stderr.
const QString ProgramName = QStringLiteral("kestrova-flash");

void print(CliWriter::Stream stream, const QString& text) {
    CliWriter().text(text, stream);
}

// An error line on stderr. What it says may quote an argument or a file name, which must not
// break the line or reach the terminal as a control.
void printError(const QString& what) {
    CliWriter().notice(what);
}

int usageError(const QString& what) {
    if (!what.isEmpty())
        printError(what);
    print(CliWriter::Stream::Err, FlashOptions::usageText());
    return ExitStatus::UsageError;
}

QString versionLine() {
    return ProgramName + QLatin1Char(' ') + QString::fromLatin1(KestrovaVersion::Text) +
           QLatin1Char('\n');
}

// Help, version or a usage error end here; only a command to run goes on.
bool finishedEarly(const ParsedCommand& parsed, int* status) {
    switch (parsed.kind) {
    case ParsedCommand::Kind::Help:
        print(CliWriter::Stream::Out, parsed.text);
        *status = ExitStatus::Success;
        return true;
    case ParsedCommand::Kind::Version:
        print(CliWriter::Stream::Out, versionLine());
        *status = ExitStatus::Success;
        return true;
    case ParsedCommand::Kind::UsageError:
        *status = usageError(parsed.text);
        return true;
    case ParsedCommand::Kind::Run:
        break;
    }
    return false;
}

// An argument other than the run's file whose bytes are not valid UTF-8 (a device path, say)
// cannot be used as given: a usage error. The file's own name is checked as the file.
QString undecodableArgument(const QStringList& arguments, const QString& file) {
    bool fileSeen = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!fileSeen && argument == file) {
            fileSeen = true;
            continue;
        }
        if (VisibleText::holdsUndecodedBytes(argument))
            return QStringLiteral("argument %1 \"%2\" is not valid UTF-8.")
                .arg(i + 1)
                .arg(argument);
    }
    return QString();
}

int runFlash(const QStringList& arguments) {
    const bool station = arguments.value(0) == QLatin1String("station");
    const ParsedCommand parsed =
        station ? FlashOptions::parseStation(arguments) : FlashOptions::parse(arguments);
    int status = 0;
    if (finishedEarly(parsed, &status))
        return status;
    const QString undecodable = undecodableArgument(arguments, parsed.request.file);
    if (!undecodable.isEmpty())
        return usageError(undecodable);
    const PortResolver::Resolution ports = PortResolver::resolve(parsed.request.ports);
    if (!ports.error.isEmpty())
        return usageError(ports.error);
    // A name that is not valid UTF-8 cannot be opened, so the run would never reach the unit.
    const bool upload = parsed.request.command == FlashRequest::Command::Upload;
    const QString nameError = VisibleText::undecodableNameError(
        upload ? QStringLiteral("FILE") : QStringLiteral("IMAGE"), parsed.request.file);
    if (!nameError.isEmpty()) {
        printError(nameError);
        return ExitStatus::NotReached;
    }
    if (station)
        return StationRun::run(parsed.request, ports.ports);
    return FlashRun::run(parsed.request, ports.ports);
}

int runPorts(const QStringList& arguments) {
    int status = 0;
    if (finishedEarly(FlashOptions::parsePorts(arguments), &status))
        return status;
    CliWriter writer;
    for (const PortMap::Entry& entry : PortMap::entries()) {
        writer.line(QStringLiteral("COM%1 %2%3")
                        .arg(entry.number)
                        .arg(entry.device, entry.mapped ? QStringLiteral(" (mapped)") : QString()));
    }
    return ExitStatus::Success;
}

int runTextCommand(int (*command)(const QStringList&, QTextStream&, QTextStream&),
                   const QStringList& arguments) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = command(arguments, out, err);
    // QTextStream has a buffer of its own, so both streams are flushed before the status goes back
    // to the caller.
    out.flush();
    err.flush();
    return status;
}

int topLevel(const QString& first) {
    if (first == QLatin1String("--help") || first == QLatin1String("-h") ||
        first == QLatin1String("help")) {
        print(CliWriter::Stream::Out,
              FlashOptions::usageText() +
                  QStringLiteral("\nRun \"kestrova-flash COMMAND --help\" for the options "
                                 "of a command.\n"));
        return ExitStatus::Success;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        print(CliWriter::Stream::Out, versionLine());
        return ExitStatus::Success;
    }
    return usageError(first.isEmpty() ? QString()
                                      : QStringLiteral("unknown command \"%1\".").arg(first));
}

} // namespace

int runFlashCli(const QStringList& arguments) {
    // A reader of stdout that goes away must not kill the run half-way: the unit still
    // needs its reboot request. Writes then fail quietly instead.
    std::signal(SIGPIPE, SIG_IGN);
    const QStringList rest = arguments.mid(1);
    const QString command = rest.value(0);
    if (command == QLatin1String("download") || command == QLatin1String("upload") ||
        command == QLatin1String("station"))
        return runFlash(rest);
    if (command == QLatin1String("ports"))
        return runPorts(rest);
    if (command == QLatin1String("info"))
        return runTextCommand(runInfoCommand, rest);
    if (command == QLatin1String("compare"))
        return runTextCommand(runCompareCommand, rest);
    if (command == QLatin1String("records"))
        return RecordsRun::run(rest);
    return topLevel(command);
}
