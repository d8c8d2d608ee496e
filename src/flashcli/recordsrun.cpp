// SPDX-License-Identifier: MIT
#include "flashcli/recordsrun.h"

#include "flashcli/cliwriter.h"
#include "flashcli/exitstatus.h"
#include "flashcli/flashoptions.h"
#include "kestrova_version.h"
#include "platform/cancelsignal.h"
#include "record/quietthread.h"
#include "record/recordscommand.h"

#include <QEventLoop>
#include <QThread>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace RecordsRun {

namespace {

int usageError(const QString& what) {
    CliWriter writer;
    if (!what.isEmpty())
        writer.notice(what);
    writer.text(FlashOptions::usageText(), CliWriter::Stream::Err);
    return ExitStatus::UsageError;
}

} // namespace

int run(const QStringList& arguments) {
    const ParsedCommand parsed = FlashOptions::parseRecords(arguments);
    switch (parsed.kind) {
    case ParsedCommand::Kind::Help:
        CliWriter().text(parsed.text);
        return ExitStatus::Success;
    case ParsedCommand::Kind::Version:
        CliWriter().text(QStringLiteral("kestrova-flash ") +
                         QString::fromLatin1(KestrovaVersion::Text) + QLatin1Char('\n'));
        return ExitStatus::Success;
    case ParsedCommand::Kind::UsageError:
        return usageError(parsed.text);
    case ParsedCommand::Kind::Run:
        break;
    }
    QString error;
    const std::optional<RecordsRequest> request = RecordsCommand::parse(arguments.mid(1), &error);
    if (!request)
        return usageError(QStringLiteral("records: ") + error);

    QEventLoop loop;
    CancelSignal cancel;
    QObject::connect(&cancel, &CancelSignal::cancelRequested, &loop, [] {
        // The worker may be in a call that does not return for seconds: the program ends
        // without it. A server's transaction it had begun is rolled back by the server; rows
        // it had sent but not yet marked go again next time, and the server keeps each once.
        CliWriter().notice(QStringLiteral("records: canceled."));
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(ExitStatus::Cancelled);
    });
    // The main thread only waits for the worker's end or a signal.
    int status = RecordsCommand::Success;
    std::unique_ptr<QThread> worker(QThread::create([&status, &request, &loop] {
        // What it has to say about the database it says itself.
        QuietThread::silenceQtMessages();
        status = RecordsCommand::run(*request, stdout, stderr);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }));
    worker->start();
    loop.exec();
    worker->wait();
    return status;
}

} // namespace RecordsRun
