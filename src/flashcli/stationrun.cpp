// SPDX-License-Identifier: MIT
#include "flashcli/stationrun.h"

#include "flashcli/exitstatus.h"
#include "flashcli/flashrun.h"
#include "flashcli/stationoutput.h"
#include "platform/cancelsignal.h"
#include "runner/batch.h"
#include "runner/downloadcheck.h"

#include <unistd.h>

namespace StationRun {

namespace {

void show(BatchPort* port, int index, StationOutput& output) {
    QObject::connect(port, &BatchPort::stateChanged, [port, index, &output] {
        output.state(index, port->state(), port->sequence());
    });
    QObject::connect(port, &BatchPort::waiting,
                     [index, &output](int sequence) { output.waiting(index, sequence); });
    QObject::connect(port, &BatchPort::waitingForReplacement,
                     [index, &output](int sequence) { output.replacing(index, sequence); });
    QObject::connect(port, &BatchPort::message,
                     [index, &output](int sequence, const QString& text) {
                         output.message(index, sequence, text);
                     });
    QObject::connect(port, &BatchPort::progress,
                     [index, &output](int sequence, int block, int total) {
                         output.progress(index, sequence, block, total);
                     });
    QObject::connect(port, &BatchPort::timing, [index, &output](int sequence, const QString& text) {
        output.timing(index, sequence, text);
    });
    // The read-back waits for the unit's power cycle: the status line says so.
    QObject::connect(port, &BatchPort::phaseChanged, [index, &output](int, UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Verifying)
            output.verifying(index);
    });
    QObject::connect(port, &BatchPort::unitFinished,
                     [port, index, &output](int sequence, const UnitResult& result) {
                         output.result(index, sequence, ExitStatus::of(result.outcome),
                                       result.outcome.kind, result.outcome.text, result.elapsedMs);
                         if (!result.logNotWritten.isEmpty())
                             output.warning(index, sequence, result.logNotWritten);
                         output.counts(index, port->counts());
                     });
    QObject::connect(port, &BatchPort::unavailable,
                     [index, &output](int sequence, const QString& reason) {
                         output.unavailable(index, sequence, reason);
                     });
    QObject::connect(port, &BatchPort::availableAgain,
                     [index, &output](int sequence) { output.available(index, sequence); });
}

void summary(const Batch& station, StationOutput& output) {
    output.summaryLine(QStringLiteral("Summary:"));
    for (const BatchPort* port : station.ports()) {
        const QString device = port->port().device.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (%1)").arg(port->port().device);
        const BatchCounts counts = port->counts();
        output.summaryLine(
            QStringLiteral("  %1%2: %3, %4")
                .arg(port->port().label, device, unitsText(counts.finished()), countsText(counts)));
    }
    const BatchCounts counts = station.counts();
    output.summaryLine(unitsText(counts.finished()) + QStringLiteral(": ") + countsText(counts) +
                       QLatin1Char('.'));
}

} // namespace

// Test-only, like the engine's limits (FlashRun::timeoutsFromEnvironment): these variables
// shorten the pauses before a port that could not be used is tried again, so that a test of a
// vanished device or an absent server does not wait them out.
//   KESTROVA_TEST_STATION_REOPEN_MS    a local device that is gone
//   KESTROVA_TEST_STATION_NET_FIRST_MS the first pause of a network port
//   KESTROVA_TEST_STATION_NET_MAX_MS   the longest pause of a network port
//   KESTROVA_TEST_STATION_SILENCE_MS   the silence after a failed unit before the next one
StationTimings timingsFromEnvironment() {
    StationTimings timings;
    timings.reopenPauseMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_REOPEN_MS", timings.reopenPauseMs);
    timings.networkFirstPauseMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_NET_FIRST_MS", timings.networkFirstPauseMs);
    timings.networkMaxPauseMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_NET_MAX_MS", timings.networkMaxPauseMs);
    timings.replaceSilenceMs =
        FlashRun::positiveEnv("KESTROVA_TEST_STATION_SILENCE_MS", timings.replaceSilenceMs);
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
    const DownloadCheck::Refusal refusal =
        DownloadCheck::check(plan.file, DownloadCheck::Scope::Engine);
    if (refusal.refused()) {
        output.notice(refusal.text);
        return ExitStatus::NotReached;
    }

    Batch station(plan, Batch::Mode::Station);
    station.setUnitLimit(request.count);
    station.setTimings(timingsFromEnvironment());
    for (int i = 0; i < int(ports.size()); ++i)
        show(station.addPort(ports[i]), i, output);

    // The first signal lets the units being programmed finish and starts no new one; the next
    // cancels them.
    CancelSignal signal(CancelSignal::AtEnd::Ignore);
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

    FlashRun::runToEnd(station);
    output.finish();
    summary(station, output);
    FlashRun::closeLines(station);
    return ExitStatus::of(station);
}

} // namespace StationRun
