// SPDX-License-Identifier: MIT
#include "flashcli/stationrun.h"

#include "flashcli/exitstatus.h"
#include "flashcli/flashrun.h"
#include "flashcli/stationoutput.h"
#include "platform/cancelsignal.h"
#include "platform/visibletext.h"
#include "record/recordstore.h"
#include "record/runrecorder.h"
#include "record/stationmetrics.h"
#include "record/systemdnotify.h"
#include "runner/batch.h"
#include "runner/downloadcheck.h"

#include <QSet>

#include <memory>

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

StationMetrics::PortState metricsState(BatchPort::State state) {
    switch (state) {
    case BatchPort::State::Idle:
    case BatchPort::State::Waiting:
        return StationMetrics::PortState::Waiting;
    case BatchPort::State::Programming:
        return StationMetrics::PortState::Programming;
    case BatchPort::State::Verifying:
        return StationMetrics::PortState::Verifying;
    case BatchPort::State::Unavailable:
        return StationMetrics::PortState::Unavailable;
    case BatchPort::State::Stopping:
        return StationMetrics::PortState::Stopping;
    case BatchPort::State::Stopped:
        return StationMetrics::PortState::Stopped;
    }
    return StationMetrics::PortState::Waiting;
}

Record::Outcome metricsOutcome(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Succeeded:
        return Record::Outcome::Succeeded;
    case OutcomeKind::Canceled:
        return Record::Outcome::Canceled;
    case OutcomeKind::Failed:
        break;
    }
    return Record::Outcome::Failed;
}

// --metrics FILE: the station's figures, written again after each unit and each change of a
// port's state. A file that cannot be written is told of once; it is tried again each time.
class MetricsFile {
public:
    MetricsFile(const QString& path, StationOutput& output)
        : m_path(path)
        , m_output(output) {}

    StationMetrics& metrics() { return m_metrics; }

    void write() {
        QString error;
        if (m_metrics.writeTo(m_path, &error)) {
            m_failing = false;
            return;
        }
        if (m_failing)
            return;
        m_failing = true;
        m_output.warning(QStringLiteral("the metrics file %1 cannot be written: %2.")
                             .arg(VisibleText::escaped(m_path), error));
    }

private:
    QString m_path;
    StationOutput& m_output;
    StationMetrics m_metrics;
    bool m_failing = false;
};

// What the service manager hears of a station: ready once every port has been opened or found
// missing, the counts after each unit, and that it stops.
class StationNotices {
public:
    void follow(const Batch* station) { m_station = station; }
    SystemdNotify& notify() { return m_notify; }

    // The port has been opened, found missing, or stopped before either.
    void portSettled(const BatchPort* port) {
        if (m_ready)
            return;
        m_settled.insert(port);
        if (m_settled.size() < m_station->ports().size())
            return;
        m_ready = true;
        status();
        m_notify.ready();
    }

    void status() {
        const BatchCounts counts = m_station->counts();
        m_notify.status(unitsText(counts.finished()) + QStringLiteral(": ") + countsText(counts) +
                        QLatin1Char('.'));
    }

private:
    const Batch* m_station = nullptr;
    SystemdNotify m_notify;
    QSet<const BatchPort*> m_settled;
    bool m_ready = false;
};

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

    // A unit's line (and its counts, its figures, the service's status) comes once its row is
    // in the record. These outlive the station, whose ports tell them.
    const std::unique_ptr<RunRecorder> recorder = FlashRun::recorderFor(request);
    QObject::connect(recorder.get(), &RunRecorder::warning,
                     [&output](const QString& text) { output.warning(text); });
    std::unique_ptr<MetricsFile> metrics;
    if (!request.metrics.isEmpty())
        metrics = std::make_unique<MetricsFile>(request.metrics, output);
    StationNotices notices;

    Batch station(plan, Batch::Mode::Station);
    station.setUnitLimit(request.count);
    station.setTimings(timingsFromEnvironment());
    notices.follow(&station);
    for (int i = 0; i < int(ports.size()); ++i) {
        BatchPort* port = station.addPort(ports[i]);
        show(port, i, output);
        const QString label = ports[i].label;
        if (metrics) {
            metrics->metrics().addPort(label);
            QObject::connect(port, &BatchPort::stateChanged,
                             [&metrics, label](BatchPort::State state) {
                                 metrics->metrics().setPortState(label, metricsState(state));
                                 metrics->write();
                             });
            QObject::connect(port, &BatchPort::unitFinished,
                             [&metrics, label](int, const UnitResult& result) {
                                 metrics->metrics().unitFinished(
                                     label, metricsOutcome(result.outcome.kind), result.elapsedMs);
                                 metrics->write();
                             });
        }
        QObject::connect(port, &BatchPort::unitFinished, [&notices] { notices.status(); });
        QObject::connect(port, &BatchPort::unavailable,
                         [&notices, port] { notices.portSettled(port); });
        QObject::connect(port, &BatchPort::answered,
                         [&notices, port] { notices.portSettled(port); });
        QObject::connect(port, &BatchPort::stopped,
                         [&notices, port] { notices.portSettled(port); });
        QObject::connect(port->run(), &UnitRun::waitingForUnit,
                         [&notices, port] { notices.portSettled(port); });
    }
    recorder->attach(station);
    if (metrics) {
        QObject::connect(recorder.get(), &RunRecorder::pendingChanged, [&metrics](qint64 count) {
            metrics->metrics().setPending(count);
            metrics->write();
        });
        if (recorder->store())
            metrics->metrics().setPending(recorder->store()->pendingCount());
        metrics->write();
    }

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
        notices.notify().stopping();
        station.stop();
    });

    FlashRun::runToEnd(station);
    // Every unit's row has been answered by now: this only lets the record's threads end.
    recorder->shutdown();
    output.finish();
    summary(station, output);
    FlashRun::closeLines(station);
    return ExitStatus::of(station);
}

} // namespace StationRun
