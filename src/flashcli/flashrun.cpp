#include "flashcli/flashrun.h"

#include "engine/serialflash.h"
#include "flashcli/clioutput.h"
#include "flashcli/exitstatus.h"
#include "flashcli/portargument.h"
#include "flashcli/runrecord.h"
#include "imageinfo/verification.h"
#include "platform/apppaths.h"
#include "platform/cancelsignal.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace FlashRun {

namespace {

const QString VerifySuccess = QStringLiteral("Verifying was successfully.");

// One run of the engine: every Message goes to the output and is kept for the status.
int execute(SerialFlash& engine, int method, CliOutput& output) {
    QStringList messages;
    const QMetaObject::Connection connection =
        QObject::connect(&engine, &SerialFlash::Message, [&](const QString& text) {
            messages.append(text);
            output.message(text);
        });
    engine.Execute(method);
    QObject::disconnect(connection);
    output.finish();
    return ExitStatus::fromMessages(messages);
}

// Unique per process, so two runs verifying two units at once never share a file.
QString verifyPath() {
    return AppPaths::programFolder() +
           QStringLiteral("/Verify-%1.tmp").arg(QCoreApplication::applicationPid());
}

// Reads the unit back into a temporary file and compares it with the programmed image.
int verify(SerialFlash& engine, const QString& image, CliOutput& output, RunRecord& record) {
    output.message(QStringLiteral(" "));
    output.message(QStringLiteral("Please power off, then power on the unit. Waiting..."));
    const QString readBack = verifyPath();
    const int blocks = Verification::readBackBlocks(image);
    engine.setFileName(readBack);
    engine.setUploadBlock(qint16(qBound(0, blocks, int(FlashOptions::MaxBlocks))));
    const int readStatus = execute(engine, 1, output);
    if (readStatus != ExitStatus::Success) {
        QFile::remove(readBack);
        if (readStatus == ExitStatus::Cancelled)
            output.message(QStringLiteral("Verifying was canceled."));
        return readStatus;
    }
    int differences = 0;
    const QString result = Verification::compareWithReadBack(image, readBack, &differences);
    QFile::remove(readBack);
    record.verifyCompared(result);
    output.message(result);
    return result == VerifySuccess ? ExitStatus::Success : ExitStatus::VerifyFailed;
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
    CancelSignal cancel;
    RunRecord record(request.command, request.file);
    SerialFlash engine;
    record.follow(engine);
    engine.setTimeouts(timeoutsFromEnvironment());
    QObject::connect(&cancel, &CancelSignal::cancelRequested, &engine,
                     [&engine] { engine.Execute(3); });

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
    int status = execute(engine, download ? 2 : 1, output);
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
