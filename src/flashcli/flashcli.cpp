// SPDX-License-Identifier: MIT
#include "flashcli/flashcli.h"

#include "flashcli/exitstatus.h"
#include "flashcli/flashoptions.h"
#include "flashcli/flashrun.h"
#include "flashcli/infocommands.h"
#include "flashcli/multirun.h"
#include "flashcli/portargument.h"
#include "flashcli/portidentity.h"
#include "kestrova_version.h"
#include "platform/portmap.h"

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

// Encodes as UTF-8 whatever the locale is, and flushes at once so that text on stdout and stderr
// appears in the order it was printed.
void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// An empty text leaves out the error line and prints the usage alone, as happens when the program
// is called without a command.
int usageError(const QString& what) {
    if (!what.isEmpty())
        print(stderr, ProgramName + QStringLiteral(": ") + what + QLatin1Char('\n'));
    print(stderr, FlashOptions::usageText());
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
        print(stdout, parsed.text);
        *status = ExitStatus::Success;
        return true;
    case ParsedCommand::Kind::Version:
        print(stdout, versionLine());
        *status = ExitStatus::Success;
        return true;
    case ParsedCommand::Kind::UsageError:
        *status = usageError(parsed.text);
        return true;
    case ParsedCommand::Kind::Run:
        break;
    }
    // status is left unwritten here, so a caller may use it only after a true result.
    return false;
}

// Checks every port argument before any run starts, so a mistake in the last one cannot leave an
// earlier unit half-way through a run. The first port that does not parse ends the call with its
// own error text.
int runFlash(const QStringList& arguments) {
    const ParsedCommand parsed = FlashOptions::parse(arguments);
    int status = 0;
    if (finishedEarly(parsed, &status))
        return status;
    for (const QString& text : parsed.request.ports) {
        const PortArgument port = PortArguments::parse(text);
        if (!port.valid)
            return usageError(port.error);
    }
    // A single port cannot clash with another, so it skips the duplicate check. Two ports that
    // name one device must be refused before MultiRun, which is given the whole request.
    if (parsed.request.ports.size() == 1)
        return FlashRun::run(parsed.request);
    const QString duplicate = PortIdentity::firstDuplicate(parsed.request.ports);
    if (!duplicate.isEmpty())
        return usageError(QStringLiteral("--port %1 name the same device.").arg(duplicate));
    return MultiRun::run(parsed.request);
}

int runPorts(const QStringList& arguments) {
    int status = 0;
    if (finishedEarly(FlashOptions::parsePorts(arguments), &status))
        return status;
    // With no entries nothing is printed and the status is still Success.
    for (const PortMap::Entry& entry : PortMap::entries()) {
        // The device and the mapped mark are filled in by one arg call, so a device text that held
        // "%3" would be printed as it is and not taken for a placeholder.
        print(stdout,
              QStringLiteral("COM%1 %2%3\n")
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
        print(stdout, FlashOptions::usageText() +
                          QStringLiteral("\nRun \"kestrova-flash COMMAND --help\" for the options "
                                         "of a command.\n"));
        return ExitStatus::Success;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        print(stdout, versionLine());
        return ExitStatus::Success;
    }
    // An empty first argument means no command was given; it gets the usage text without an error
    // line, but still the status UsageError.
    return usageError(first.isEmpty() ? QString()
                                      : QStringLiteral("unknown command \"%1\".").arg(first));
}

} // namespace

int runFlashCli(const QStringList& arguments) {
    // A reader of stdout that goes away must not kill the run half-way: the unit still
    // needs its reboot request. Writes then fail quietly instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Drops the program name only: the handlers get the command name as their first element.
    // value(0) gives an empty string when the list is empty, where an index would be out of range,
    // and that string falls through to topLevel.
    const QStringList rest = arguments.mid(1);
    const QString command = rest.value(0);
    if (command == QLatin1String("download") || command == QLatin1String("upload"))
        return runFlash(rest);
    if (command == QLatin1String("ports"))
        return runPorts(rest);
    if (command == QLatin1String("info"))
        return runTextCommand(runInfoCommand, rest);
    if (command == QLatin1String("compare"))
        return runTextCommand(runCompareCommand, rest);
    return topLevel(command);
}
