// SPDX-License-Identifier: MIT
#include "flashcli/flashrun.h"

#include "engine/serialflash.h"
#include "flashcli/clioutput.h"
#include "flashcli/exitstatus.h"
#include "flashcli/portargument.h"
#include "flashcli/runrecord.h"
#include "imageinfo/verification.h"
#include "platform/apppaths.h"
#include "platform/cancelsignal.h"
#include "platform/wiretrace.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <unistd.h>

namespace FlashRun {

namespace {

// One run of the engine: every Message goes to the output; the status comes from the outcome.
int execute(SerialFlash& engine, int method, CliOutput& output) {
    const QMetaObject::Connection connection = QObject::connect(
        &engine, &SerialFlash::Message, [&](const QString& text) { output.message(text); });
    engine.Execute(method);
    QObject::disconnect(connection);
    output.finish();
    return ExitStatus::fromOutcome(engine.outcome());
}

// Unique per process, so two runs verifying two units at once never share a file.
QString verifyPath() {
    return AppPaths::programFolder() +
           QStringLiteral("/Verify-%1.tmp").arg(QCoreApplication::applicationPid());
}

// Reads the unit back into a temporary file and compares it with the programmed image.
int verify(SerialFlash& engine, const QString& image, CliOutput& output, RunRecord& record) {
    output.message(QStringLiteral(" "));
    output.message(Verification::PowerCycleText);
    const QMetaObject::Connection connection = QObject::connect(
        &engine, &SerialFlash::Message, [&](const QString& text) { output.message(text); });
    const Verification::Result result =
        Verification::verifyProgramming(engine, image, verifyPath());
    QObject::disconnect(connection);
    output.finish();
    if (!result.compared) {
        if (result.readBack == FlashOutcome::Cancelled)
            output.message(Verification::CanceledText);
        return ExitStatus::fromOutcome(result.readBack);
    }
    record.verifyCompared(result.text);
    output.message(result.text);
    return result.verified ? ExitStatus::Success : ExitStatus::VerifyFailed;
}

void connectProgress(SerialFlash& engine, CliOutput& output) {
    QObject::connect(&engine, &SerialFlash::Progress,
                     [&output](qint16 block, qint16 total) { output.progress(block, total); });
    QObject::connect(&engine, &SerialFlash::Timing,
                     [&output](const QString& text) { output.timing(text); });
}

int positiveEnv(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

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

int run(const FlashRequest& request) {
    const PortArgument port = PortArguments::parse(request.port);
    if (!port.valid)
        return ExitStatus::UsageError; // checked by the caller before; kept as a guard
    if (request.trace)
        WireTrace::setEnabled(true);
    CancelSignal cancel;
    RunRecord record(request.command, request.file);
    SerialFlash engine;
    record.follow(engine);
    engine.setTimeouts(timeoutsFromEnvironment());
    QObject::connect(&cancel, &CancelSignal::cancelRequested, &engine,
                     [&engine] { engine.Execute(SerialFlash::CancelRequest); });

    const bool download = request.command == FlashRequest::Command::Download;
    const CliOutput::Mode mode = request.events ? CliOutput::Mode::Events : CliOutput::Mode::Plain;
    CliOutput output(mode, ::isatty(STDERR_FILENO) == 1);
    connectProgress(engine, output);

    const QString file = QFileInfo(request.file).absoluteFilePath();
    engine.setCommPort(quint8(PortArguments::assign(port)));
    engine.setBaudRate(request.baud);
    engine.setFileName(file);
    if (!download)
        engine.setUploadBlock(qint16(request.blocks));
    int status = execute(engine, download ? SerialFlash::Download : SerialFlash::Upload, output);
    if (download && request.verify && status == ExitStatus::Success) {
        record.beginVerify();
        status = verify(engine, file, output, record);
        record.endVerify();
    }
    if (request.log)
        record.writeLog(QStringLiteral("COM") + QString::number(engine.CommPort()));
    return status;
}

} // namespace FlashRun
