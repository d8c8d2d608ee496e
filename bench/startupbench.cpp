// SPDX-License-Identifier: MIT
// Measures the window's start-up: the time from starting `kestrova` (offscreen) to its first
// painted window, as the median and range of several starts, in a private home, with and
// without the desktop's user-dirs.dirs; the first start in an empty folder (which writes the
// default settings) apart from the starts after it. Every start alternates with one of
// `bench-barewindow`, a bare Qt Widgets window of the same kind: the floor, whose median the
// window's is divided by.
// The programs report their first paint when KESTROVA_STARTUP_PROBE is set.
// Usage: bench-startupbench [--runs N] [--program PATH] [--compare PATH]   (default 21 starts
// of the kestrova built beside the benchmark; --program measures another build, --compare
// starts a second build alternately with the first, for a before/after on the same load)

#include "benchsupport.h"
#include "fixtures/portmaptext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Bench;

namespace {

constexpr auto Usage = "usage: bench-startupbench [--runs N] [--program PATH] [--compare PATH]\n"
                       "  --runs     starts per figure (default 21)\n"
                       "  --program  the window program to start (default: kestrova beside this)\n"
                       "  --compare  another build, started alternately with the first\n";

constexpr double StartupTargetMs = 50;
// The window's median time to its first paint, divided by the bare window's.
constexpr double FloorRatioTarget = 1.15;

// The settings a start needs so that it opens no serial device: no port of the machine
// mapped (a port map that names none) and COM1 chosen, so start-up tries no port.
constexpr auto StartPortSettings = "[COMPort]\r\nCOM=1\r\n";

struct Start {
    bool ok = false;
    double paintMs = 0;
    double processMs = 0;
    double cpuMs = 0;
};

Start startOnce(const QString& program) {
    Start start;
    double painted = -1;
    const ChildResult result = runMeasured(
        program, {},
        [&](const QByteArray& line, double seconds, const ProcessSample&) {
            if (line == "painted" && painted < 0)
                painted = seconds;
        },
        10);
    start.ok = painted >= 0 && result.exitCode == 0;
    start.paintMs = painted * 1000;
    start.processMs = result.wallSeconds * 1000;
    start.cpuMs = result.cpuSeconds * 1000;
    return start;
}

// A private home with the XDG folders in it, as a user's would be laid out.
struct Home {
    QTemporaryDir root;
    explicit Home(bool userDirs) {
        const QString r = root.path();
        for (const char* folder : {"home", "config", "data", "cache", "state", "app"})
            QDir().mkpath(r + u'/' + QLatin1String(folder));
        QDir().mkdir(r + QStringLiteral("/runtime"));
        QFile::setPermissions(r + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QList<std::pair<const char*, QString>> variables{
            {"HOME", r + QStringLiteral("/home")},
            {"XDG_CONFIG_HOME", r + QStringLiteral("/config")},
            {"XDG_DATA_HOME", r + QStringLiteral("/data")},
            {"XDG_CACHE_HOME", r + QStringLiteral("/cache")},
            {"XDG_STATE_HOME", r + QStringLiteral("/state")},
            {"XDG_RUNTIME_DIR", r + QStringLiteral("/runtime")},
            {"KESTROVA_HOME", r + QStringLiteral("/app")}};
        for (const auto& [name, value] : variables)
            qputenv(name, value.toLocal8Bit());
        if (userDirs)
            writeFile(r + QStringLiteral("/config/user-dirs.dirs"),
                      "# This file is written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    }
    void freshSettings() const {
        if (!writePortMapFile(root.path() + QStringLiteral("/app/Kestrova.ini"), {},
                              StartPortSettings))
            std::fprintf(stderr, "cannot write the settings file\n");
    }
};

struct Figures {
    QList<double> paintMs, processMs, cpuMs;
    int failures = 0;
    void add(const Start& start) {
        if (!start.ok) {
            ++failures;
            return;
        }
        paintMs << start.paintMs;
        processMs << start.processMs;
        cpuMs << start.cpuMs;
    }
};

// The window's first-paint median over the bare window's, measured alternately with it; and
// the ratio of each start to the bare window's start beside it, for the spread. False when
// there is nothing to divide.
bool printRatio(const Figures& f, const Figures& floor, bool verdict) {
    const Spread window = spread(f.paintMs);
    const Spread bare = spread(floor.paintMs);
    if (window.count == 0 || bare.count == 0 || bare.median <= 0) {
        std::printf("  no ratio to the bare window: no start worked\n");
        return false;
    }
    const QList<double> ratio{window.median / bare.median};
    const QString label = QStringLiteral("  first paint / the bare window's, ratio of medians");
    if (verdict)
        printVerdict(label, ratio, Compare::AtMost, FloorRatioTarget, 2);
    else
        printFigure(label, ratio, 2);
    QList<double> pairs;
    for (qsizetype i = 0; i < std::min(f.paintMs.size(), floor.paintMs.size()); ++i)
        pairs << f.paintMs[i] / floor.paintMs[i];
    printFigure(QStringLiteral("  the same, start by start"), pairs, 2);
    return true;
}

bool print(const QString& heading, const Figures& f, bool verdict) {
    printHeading(heading);
    if (f.failures)
        std::printf("  %d starts failed\n", f.failures);
    if (verdict)
        printVerdict(QStringLiteral("  to the first painted window, ms"), f.paintMs, Compare::Below,
                     StartupTargetMs, 1);
    else
        printFigure(QStringLiteral("  to the first painted window, ms"), f.paintMs, 1);
    printFigure(QStringLiteral("  whole process (start to exit), ms"), f.processMs, 1);
    printFigure(QStringLiteral("  CPU time of the whole process, ms"), f.cpuMs, 1);
    // A missed target is a figure, not a failure: the exit status tells only failed starts.
    return f.failures == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList arguments = app.arguments();
    // The program measured and, with --compare, another build started alternately with it.
    QStringList programs{binDir() + QStringLiteral("/kestrova")};
    const QString bareWindow = binDir() + QStringLiteral("/bench-barewindow");
    for (const char* option : {"--program", "--compare"}) {
        const qsizetype at = arguments.indexOf(QLatin1String(option));
        if (at <= 0 || at + 1 >= arguments.size())
            continue;
        const QString path = QDir(arguments[at + 1]).absolutePath();
        if (qstrcmp(option, "--program") == 0)
            programs[0] = path;
        else
            programs << path;
        arguments.remove(at, 2);
    }
    const Options options = parseOptions(arguments, Usage, 256, 21);
    if (!options.ok)
        return 64;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KESTROVA_STARTUP_PROBE", "1");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_DESKTOP_DIR");
    std::printf("offscreen, %d starts per figure%s, each followed by one of the bare window;"
                " median [min .. max]\n",
                options.runs, programs.size() > 1 ? " of each program, alternating" : "");

    bool ok = true;
    for (const bool userDirs : {true, false}) {
        const QString where = userDirs ? QStringLiteral("with user-dirs.dirs")
                                       : QStringLiteral("without user-dirs.dirs");
        // Each program's starts, and those of the bare window that followed each of them.
        QList<Figures> first(programs.size()), again(programs.size());
        QList<Figures> firstFloor(programs.size()), againFloor(programs.size());
        {
            const Home home(userDirs);
            for (int i = 0; i < options.runs; ++i) {
                for (qsizetype p = 0; p < programs.size(); ++p) {
                    home.freshSettings();
                    first[p].add(startOnce(programs[p]));
                    firstFloor[p].add(startOnce(bareWindow));
                }
            }
        }
        {
            const Home home(userDirs);
            home.freshSettings();
            startOnce(programs[0]); // writes the default settings
            for (int i = 0; i < options.runs; ++i) {
                for (qsizetype p = 0; p < programs.size(); ++p) {
                    again[p].add(startOnce(programs[p]));
                    againFloor[p].add(startOnce(bareWindow));
                }
            }
        }
        for (qsizetype p = 0; p < programs.size(); ++p) {
            const QString name = QFileInfo(programs[p]).absoluteFilePath();
            ok = print(QStringLiteral("%1\n  start with settings in place, %2").arg(name, where),
                       again[p], true) &&
                 ok;
            ok = printRatio(again[p], againFloor[p], true) && ok;
            ok = print(QStringLiteral("%1\n  first start (writes the default settings), %2")
                           .arg(name, where),
                       first[p], false) &&
                 ok;
            printRatio(first[p], firstFloor[p], false);
        }
        Figures floor;
        for (const QList<Figures>* list : {&againFloor, &firstFloor}) {
            for (const Figures& f : *list) {
                floor.paintMs << f.paintMs;
                floor.processMs << f.processMs;
                floor.cpuMs << f.cpuMs;
                floor.failures += f.failures;
            }
        }
        ok = print(QStringLiteral("%1 (the floor: a bare window of the same kind)\n"
                                  "  every start of it above, %2")
                       .arg(QFileInfo(bareWindow).absoluteFilePath(), where),
                   floor, false) &&
             ok;
    }
    return ok ? 0 : 1;
}
