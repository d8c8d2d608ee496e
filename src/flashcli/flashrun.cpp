// SPDX-License-Identifier: MIT
#include "flashcli/flashrun.h"

#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "flashcli/clioutput.h"
#include "flashcli/exitstatus.h"
#include "flashcli/multioutput.h"
#include "platform/cancelsignal.h"
#include "runner/unitrun.h"
#include "runner/unitrunner.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace FlashRun {

namespace {

// After SIGINT or SIGTERM, the connections still ending get this long from the signal on,
// so that the program ends within a second of it.
constexpr int CancelledCloseMs = 500;

// One unit: the engine's lines as they are, a progress bar on a terminal.
void showSingle(UnitRun* unit, CliOutput& output) {
    QObject::connect(unit, &UnitRun::message,
                     [&output](const QString& text) { output.message(text); });
    QObject::connect(unit, &UnitRun::progress,
                     [&output](int block, int total) { output.progress(block, total); });
    QObject::connect(unit, &UnitRun::timing,
                     [&output](const QString& text) { output.timing(text); });
    // The bar of the programming goes before the read-back's lines, and at the end.
    QObject::connect(unit, &UnitRun::phaseChanged, [&output](UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Verifying || phase == UnitRun::Phase::Done)
            output.finish();
    });
}

// Several units: each line behind the unit's label, a result event for each.
void showMulti(UnitRun* unit, int index, MultiOutput& output) {
    QObject::connect(unit, &UnitRun::message,
                     [&output, index](const QString& text) { output.message(index, text); });
    QObject::connect(unit, &UnitRun::progress, [&output, index](int block, int total) {
        output.progress(index, block, total);
    });
    QObject::connect(unit, &UnitRun::timing,
                     [&output, index](const QString& text) { output.timing(index, text); });
    QObject::connect(unit, &UnitRun::phaseChanged, [&output, index](UnitRun::Phase phase) {
        if (phase == UnitRun::Phase::Verifying)
            output.verifying(index);
    });
    QObject::connect(unit, &UnitRun::finished, [&output, index](const UnitResult& result) {
        output.result(index, ExitStatus::of(result.outcome), result.text);
    });
}

void summary(const UnitRunner& runner, MultiOutput& output) {
    int succeeded = 0;
    output.summaryLine(QStringLiteral("Summary:"));
    for (const UnitRun* unit : runner.units()) {
        const UnitResult& result = unit->result();
        const QString time = FlashMessages::elapsedText(result.elapsedMs);
        const int status = ExitStatus::of(result.outcome);
        if (status == ExitStatus::Success) {
            ++succeeded;
            output.summaryLine(QStringLiteral("  %1 succeeded, %2: %3")
                                   .arg(unit->port().label, time, result.text));
        } else {
            output.summaryLine(QStringLiteral("  %1 failed with status %2, %3: %4")
                                   .arg(unit->port().label)
                                   .arg(status)
                                   .arg(time, result.text));
        }
    }
    output.summaryLine(
        QStringLiteral("%1 of %2 units succeeded.").arg(succeeded).arg(runner.units().size()));
}

// Network ports may still be ending their connections once every unit is done (a server that
// has not yet passed on the last bytes, the reboot requests among them). They all end side by
// side here, each within its own limit; after a signal, at most CancelledCloseMs after it, and
// whatever is left then is cut.
void waitForLines(UnitRunner& runner, CancelSignal& cancel, const QElapsedTimer& sinceCancel) {
    if (runner.linesClosing()) {
        QEventLoop loop;
        QObject::connect(&runner, &UnitRunner::linesClosed, &loop, &QEventLoop::quit);
        QTimer cut;
        cut.setSingleShot(true);
        QObject::connect(&cut, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto cutSoon = [&cut, &sinceCancel] {
            cut.start(int(qMax<qint64>(0, CancelledCloseMs - sinceCancel.elapsed())));
        };
        if (sinceCancel.isValid())
            cutSoon();
        QObject::connect(&cancel, &CancelSignal::cancelRequested, &loop, cutSoon);
        loop.exec();
    }
    runner.cutLines();
}

} // namespace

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
    CancelSignal cancel;
    UnitRunner runner(planOf(request, request.command == FlashRequest::Command::Download
                                          ? Operation::Download
                                          : Operation::Upload));
    QElapsedTimer sinceCancel;
    QObject::connect(&cancel, &CancelSignal::cancelRequested, &runner, [&] {
        if (!sinceCancel.isValid())
            sinceCancel.start();
        runner.cancelAll();
    });
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::unique_ptr<CliOutput> single;
    std::unique_ptr<MultiOutput> multi;
    if (ports.size() == 1) {
        single = std::make_unique<CliOutput>(
            request.events ? CliOutput::Mode::Events : CliOutput::Mode::Plain, terminal);
        showSingle(runner.addUnit(ports.first()), *single);
    } else {
        QStringList labels;
        for (const UnitPort& port : ports)
            labels << port.label;
        multi = std::make_unique<MultiOutput>(request.events ? MultiOutput::Mode::Events
                                                             : MultiOutput::Mode::Plain,
                                              labels, terminal);
        for (int i = 0; i < int(ports.size()); ++i)
            showMulti(runner.addUnit(ports[i]), i, *multi);
        // The first line of each unit names the device its label stands for.
        for (int i = 0; i < int(ports.size()); ++i)
            multi->device(i, ports[i].device);
    }

    QEventLoop loop;
    QObject::connect(&runner, &UnitRunner::allFinished, &loop, &QEventLoop::quit);
    runner.startAll();
    loop.exec();

    if (single)
        single->finish();
    if (multi) {
        multi->finish();
        summary(runner, *multi);
    }
    waitForLines(runner, cancel, sinceCancel);
    for (const UnitRun* unit : runner.units()) {
        const int status = ExitStatus::of(unit->result().outcome);
        if (status != ExitStatus::Success)
            return status;
    }
    return ExitStatus::Success;
}

} // namespace FlashRun
