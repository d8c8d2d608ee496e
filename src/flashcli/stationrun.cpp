// SPDX-License-Identifier: MIT
#include "flashcli/stationrun.h"

#include "engine/imagecheck.h"
#include "flashcli/exitstatus.h"
#include "flashcli/flashrun.h"
#include "flashcli/stationoutput.h"
#include "platform/cancelsignal.h"
#include "runner/station.h"
#include "runner/unitrun.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace StationRun {

namespace {

void show(StationPort* port, int index, StationOutput& output) {
    QObject::connect(port, &StationPort::stateChanged, [port, index, &output] {
        output.state(index, port->state(), port->sequence());
    });
    QObject::connect(port, &StationPort::waiting,
                     [index, &output](int sequence) { output.waiting(index, sequence); });
    QObject::connect(port, &StationPort::message,
                     [index, &output](int sequence, const QString& text) {
                         output.message(index, sequence, text);
                     });
    QObject::connect(port, &StationPort::progress,
                     [index, &output](int sequence, int block, int total) {
                         output.progress(index, sequence, block, total);
                     });
    QObject::connect(port, &StationPort::timing,
                     [index, &output](int sequence, const QString& text) {
                         output.timing(index, sequence, text);
                     });
    // The read-back waits for the unit's power cycle: the status line says so.
    QObject::connect(port->run(), &UnitRun::phaseChanged, [index, &output](UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Verifying)
            output.verifying(index);
    });
    QObject::connect(port, &StationPort::unitFinished,
                     [port, index, &output](int sequence, const UnitResult& result) {
                         output.result(index, sequence, ExitStatus::of(result.outcome), result.text,
                                       result.elapsedMs);
                         output.counts(index, port->passed(), port->failed());
                     });
    QObject::connect(port, &StationPort::unavailable,
                     [index, &output](int sequence, const QString& reason) {
                         output.unavailable(index, sequence, reason);
                     });
    QObject::connect(port, &StationPort::availableAgain,
                     [index, &output](int sequence) { output.available(index, sequence); });
}

void summary(const Station& station, StationOutput& output) {
    output.summaryLine(QStringLiteral("Summary:"));
    for (const StationPort* port : station.ports()) {
        const QString device = port->port().device.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (%1)").arg(port->port().device);
        output.summaryLine(QStringLiteral("  %1%2: %3 units, %4 passed, %5 failed")
                               .arg(port->port().label, device)
                               .arg(port->finishedUnits())
                               .arg(port->passed())
                               .arg(port->failed()));
    }
    output.summaryLine(QStringLiteral("%1 units: %2 passed, %3 failed.")
                           .arg(station.passed() + station.failed())
                           .arg(station.passed())
                           .arg(station.failed()));
}

} // namespace

// Test-only, like the engine's limits (FlashRun::timeoutsFromEnvironment): these variables
// shorten the pauses before a port that could not be used is tried again, so that a test of a
// vanished device or an absent server does not wait them out.
//   KESTROVA_TEST_STATION_REOPEN_MS    a local device that is gone
//   KESTROVA_TEST_STATION_NET_FIRST_MS the first pause of a network port
//   KESTROVA_TEST_STATION_NET_MAX_MS   the longest pause of a network port
StationTimings timingsFromEnvironment() {
    StationTimings timings;
    timings.reopenPauseMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_REOPEN_MS", timings.reopenPauseMs);
    timings.networkFirstPauseMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_NET_FIRST_MS", timings.networkFirstPauseMs);
    timings.networkMaxPauseMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_NET_MAX_MS", timings.networkMaxPauseMs);
    return timings;
}

int run(const FlashRequest& request, const QList<UnitPort>& ports) {
    const RunPlan plan = FlashRun::planOf(request, Operation::Download);
    QStringList labels;
    for (const UnitPort& port : ports)
        labels << port.label;
    const StationOutput::Mode mode =
        request.events ? StationOutput::Mode::Events : StationOutput::Mode::Plain;
    StationOutput output(mode, labels, ::isatty(STDERR_FILENO) == 1);

    // An image that fails its check would fail on every unit: no port is opened for it.
    {
        QFile image;
        const ImageCheck::Prepared prepared = ImageCheck::prepareDownload(plan.file, image);
        if (!prepared.error.isEmpty()) {
            output.notice(prepared.error);
            return ExitStatus::NotReached;
        }
    }

    Station station(plan);
    station.setUnitLimit(request.count);
    station.setTimings(timingsFromEnvironment());
    for (int i = 0; i < int(ports.size()); ++i)
        show(station.addPort(ports[i]), i, output);

    // The first signal lets the units being programmed finish and starts no new one; the next
    // cancels them.
    CancelSignal signal;
    bool stopping = false;
    bool cancelling = false;
    QObject::connect(&signal, &CancelSignal::cancelRequested, [&] {
        if (signal.count() >= 2 || stopping) {
            if (cancelling)
                return;
            cancelling = true;
            output.notice(QStringLiteral("cancelling the units being programmed."));
            station.cancel();
            return;
        }
        stopping = true;
        output.notice(QStringLiteral("stopping: the units being programmed finish, no new unit "
                                     "starts; Ctrl+C again cancels them."));
        station.stop();
    });

    QEventLoop loop;
    QObject::connect(&station, &Station::finished, &loop, &QEventLoop::quit);
    station.start();
    loop.exec();

    output.finish();
    summary(station, output);
    const Station::Failure& failure = station.firstFailure();
    return failure.port ? ExitStatus::of(failure.result.outcome) : ExitStatus::Success;
}

} // namespace StationRun
