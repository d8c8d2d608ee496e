// SPDX-License-Identifier: MIT
#include "flashcli/flashrun.h"

#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "flashcli/clioutput.h"
#include "flashcli/exitstatus.h"
#include "flashcli/multioutput.h"
#include "platform/cancelsignal.h"
#include "record/recordsettings.h"
#include "record/runrecorder.h"
#include "runner/batch.h"

#include <QEventLoop>
#include <QFileInfo>

#include <memory>

#include <unistd.h>

namespace FlashRun {

namespace {

// One unit: the engine's lines as they are, a progress bar on a terminal.
void showSingle(BatchPort* port, CliOutput& output) {
    QObject::connect(port, &BatchPort::message,
                     [&output](int, const QString& text) { output.message(text); });
    QObject::connect(port, &BatchPort::progress,
                     [&output](int, int block, int total) { output.progress(block, total); });
    QObject::connect(port, &BatchPort::timing,
                     [&output](int, const QString& text) { output.timing(text); });
    // The bar of the programming goes before the read-back's lines, and at the end.
    QObject::connect(port, &BatchPort::phaseChanged, [&output](int, UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Verifying || phase == UnitRun::Phase::Done)
            output.finish();
    });
    // A log entry that could not be written is said after the run's own lines.
    QObject::connect(port, &BatchPort::unitFinished,
                     [&output, port](int, const UnitResult& result) {
                         if (!result.logNotWritten.isEmpty())
                             output.warning(port->port().label, result.logNotWritten);
                     });
}

// Several units: each line behind the unit's label, a result event for each.
void showMulti(BatchPort* port, int index, MultiOutput& output) {
    QObject::connect(port, &BatchPort::message,
                     [&output, index](int, const QString& text) { output.message(index, text); });
    QObject::connect(port, &BatchPort::progress, [&output, index](int, int block, int total) {
        output.progress(index, block, total);
    });
    QObject::connect(port, &BatchPort::timing,
                     [&output, index](int, const QString& text) { output.timing(index, text); });
    QObject::connect(port, &BatchPort::phaseChanged, [&output, index](int, UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Verifying)
            output.verifying(index);
    });
    QObject::connect(port, &BatchPort::unitFinished,
                     [&output, index](int, const UnitResult& result) {
                         output.result(index, ExitStatus::of(result.outcome), result.outcome.kind,
                                       result.outcome.text);
                         if (!result.logNotWritten.isEmpty())
                             output.warning(index, result.logNotWritten);
                     });
}

void summary(const Batch& batch, MultiOutput& output) {
    output.summaryLine(QStringLiteral("Summary:"));
    for (const BatchPort* port : batch.ports()) {
        const UnitResult& result = port->lastResult();
        const QString time = FlashMessages::elapsedText(result.elapsedMs);
        const QString outcome =
            result.outcome.failed()
                ? QStringLiteral("failed with status %1").arg(ExitStatus::of(result.outcome))
                : outcomeName(result.outcome.kind);
        output.summaryLine(QStringLiteral("  %1 %2, %3: %4")
                               .arg(port->port().label, outcome, time, result.outcome.text));
    }
    output.summaryLine(succeededText(batch.counts()));
}

} // namespace

void runToEnd(Batch& batch) {
    QEventLoop loop;
    QObject::connect(&batch, &Batch::finished, &loop, &QEventLoop::quit);
    batch.start();
    loop.exec();
}

void closeLines(Batch& batch) {
    QEventLoop loop;
    QObject::connect(&batch, &Batch::closed, &loop, &QEventLoop::quit);
    batch.closeLines();
    loop.exec();
}

std::unique_ptr<RunRecorder> recorderFor(const FlashRequest& request) {
    RunRecorder::Options options;
    options.program = QStringLiteral("kestrova-flash");
    options.store = RecordSettings::storeOptions();
    options.store.enabled = options.store.enabled && request.record;
    options.exitStatus = [](const UnitOutcome& outcome) { return int(ExitStatus::of(outcome)); };
    return std::make_unique<RunRecorder>(options);
}

int positiveEnv(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

RunPlan planOf(const FlashRequest& request, Operation operation) {
    RunPlan plan;
    const bool download = operation == Operation::Download;
    plan.operation = operation;
    plan.file = QFileInfo(request.file).absoluteFilePath();
    plan.baud = request.baud;
    plan.verify = download && request.verify;
    plan.uploadBlocks = request.blocks;
    plan.writeLog = request.log;
    plan.trace = request.trace;
    plan.timeouts = timeoutsFromEnvironment();
    return plan;
}

// Test-only: these variables shorten the engine's limits so a test of "no response" or of
// a silent unit does not wait out the real 60 s and 100 ms ticks. They are meant for the
// test suite and the benchmark, not for operators; unset or invalid values keep the defaults.
//   KESTROVA_TEST_POLL_PAUSE_MS     pause between polls while waiting for the unit
//   KESTROVA_TEST_UNIT_WAIT_SECONDS how long to wait for the unit's first answer
//   KESTROVA_TEST_TICK_MS           one receive time-out tick
//   KESTROVA_TEST_TIMING_MS         interval of the elapsed-time report
EngineTimeouts timeoutsFromEnvironment() {
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = positiveEnv("KESTROVA_TEST_POLL_PAUSE_MS", timeouts.pollPauseMs);
    timeouts.unitWaitSeconds =
        positiveEnv("KESTROVA_TEST_UNIT_WAIT_SECONDS", timeouts.unitWaitSeconds);
    timeouts.tickMs = positiveEnv("KESTROVA_TEST_TICK_MS", timeouts.tickMs);
    timeouts.timingMs = positiveEnv("KESTROVA_TEST_TIMING_MS", timeouts.timingMs);
    return timeouts;
}

int run(const FlashRequest& request, const QList<UnitPort>& ports) {
    CancelSignal cancel(CancelSignal::AtEnd::Ignore);
    Batch batch(planOf(request, request.command == FlashRequest::Command::Download
                                    ? Operation::Download
                                    : Operation::Upload));
    QObject::connect(&cancel, &CancelSignal::cancelRequested, &batch, &Batch::cancel);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::unique_ptr<CliOutput> single;
    std::unique_ptr<MultiOutput> multi;
    if (ports.size() == 1) {
        single = std::make_unique<CliOutput>(
            request.events ? CliOutput::Mode::Events : CliOutput::Mode::Plain, terminal);
        showSingle(batch.addPort(ports.first()), *single);
    } else {
        QStringList labels;
        for (const UnitPort& port : ports)
            labels << port.label;
        multi = std::make_unique<MultiOutput>(request.events ? MultiOutput::Mode::Events
                                                             : MultiOutput::Mode::Plain,
                                              labels, terminal);
        for (int i = 0; i < int(ports.size()); ++i)
            showMulti(batch.addPort(ports[i]), i, *multi);
        // The first line of each unit names the device its label stands for.
        for (int i = 0; i < int(ports.size()); ++i)
            multi->device(i, ports[i].device);
    }

    // Each unit is told of (its result event, its place in the summary, the exit status) once
    // its row is in the record.
    const std::unique_ptr<RunRecorder> recorder = recorderFor(request);
    recorder->attach(batch);
    QObject::connect(recorder.get(), &RunRecorder::warning, [&](const QString& text) {
        if (single)
            single->warning(text);
        else
            multi->warning(text);
    });

    runToEnd(batch);
    // Every unit's row has been answered by now: this only lets the record's threads end.
    recorder->shutdown();
    if (single)
        single->finish();
    if (multi) {
        multi->finish();
        summary(batch, *multi);
    }
    closeLines(batch);
    return ExitStatus::of(batch);
}

} // namespace FlashRun
