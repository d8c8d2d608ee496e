// SPDX-License-Identifier: MIT
#include "engine/serialflash.h"

#include "engine/enginetrace.h"
#include "engine/flashmessages.h"
#include "engine/imagecheck.h"
#include "engine/serialflash_p.h"
#include "platform/serialport.h"
#include "platform/wiretrace.h"

#include <QEvent>
#include <QEventLoop>

#include <bit>

using namespace FlashMessages;

Q_LOGGING_CATEGORY(lcEngine, "kestrova.engine", QtInfoMsg)

SerialFlash::Private::Private(SerialFlash* owner)
    : q(owner)
    , MSComm1(new SerialPortControl(owner)) {
    tmrTiming.setInterval(timeouts.timingMs);
    tmrSecTimeout.setInterval(timeouts.tickMs);
    pauseTimer.setSingleShot(true);
    QObject::connect(&tmrTiming, &QTimer::timeout, q, [this] { onTimingTick(); });
    QObject::connect(&tmrSecTimeout, &QTimer::timeout, q, [this] { react(Tick); });
    QObject::connect(&pauseTimer, &QTimer::timeout, q, [this] { react(PauseOver); });
    QObject::connect(MSComm1, &SerialPortControl::dataArrived, q, [this] { react(DataArrived); });
    QObject::connect(MSComm1, &SerialPortControl::openFinished, q,
                     [this](bool ok) { onPortOpened(ok); });
    // Queued: the line may be lost in the middle of a write, and the run ends between turns.
    QObject::connect(
        MSComm1, &SerialPortControl::lineLost, q,
        [this](const QString& reason) {
            if (transferring && lostReason.isEmpty())
                lostReason = reason;
            react(LineLost);
        },
        Qt::QueuedConnection);
}

SerialFlash::SerialFlash(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this)) {}

SerialFlash::~SerialFlash() {
    // An Upload's temporary file goes with the engine; its target is left as it was.
    if (d->transferring)
        d->endTransfer();
    if (d->loop)
        d->loop->quit();
    delete d->MSComm1;
}

bool SerialFlash::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete && d->running) {
        d->deleteWhenDone = true;
        return true;
    }
    return QObject::event(event);
}

quint8 SerialFlash::CommPort() const {
    return d->commPort;
}
void SerialFlash::setCommPort(quint8 port) {
    d->commPort = port;
}
QString SerialFlash::FileName() const {
    return d->fileName;
}
void SerialFlash::setFileName(const QString& path) {
    d->fileName = path;
}
qint16 SerialFlash::UploadBlock() const {
    return d->uploadBlock;
}
void SerialFlash::setUploadBlock(qint16 blocks) {
    d->uploadBlock = blocks;
}
QString SerialFlash::BaudRate() const {
    return d->baudRate;
}
void SerialFlash::setBaudRate(const QString& text) {
    d->baudRate = text;
}
QString SerialFlash::Version() const {
    return QStringLiteral("1.19");
}
bool SerialFlash::DebugEnabled() const {
    return d->debugEnabled;
}
void SerialFlash::setDebugEnabled(bool enabled) {
    d->debugEnabled = enabled;
    d->MSComm1->setTraceEnabled(enabled);
}
void SerialFlash::setDevice(const QString& device) {
    d->device = device;
}
QString SerialFlash::device() const {
    return d->device;
}
void SerialFlash::setLineFactory(SerialPortControl::LineFactory factory) {
    d->MSComm1->setLineFactory(std::move(factory));
}
EngineTimeouts SerialFlash::timeouts() const {
    return d->timeouts;
}
bool SerialFlash::isRunning() const {
    return d->running;
}
FlashOutcome SerialFlash::outcome() const {
    return d->outcome;
}
QString SerialFlash::lineLostReason() const {
    return d->lostReason;
}
void SerialFlash::setFileFailureToldByCaller(bool told) {
    d->fileFailureToldByCaller = told;
}

QString SerialFlash::fileError() const {
    return d->fileError;
}
bool SerialFlash::unitAnswered() const {
    return d->answered;
}

int SerialFlash::unitId() const {
    return d->unitId;
}

int SerialFlash::lineSpeed() const {
    return d->contactSpeed;
}

void SerialFlash::setTimeouts(const EngineTimeouts& timeouts) {
    d->timeouts = timeouts;
    d->tmrTiming.setInterval(timeouts.timingMs);
    d->tmrSecTimeout.setInterval(timeouts.tickMs);
}

// The run of start(), waited for in a local event loop.
void SerialFlash::Execute(int method) {
    if (method == CancelRequest) {
        d->requestStopLater();
        return;
    }
    if (d->running || (method != Upload && method != Download))
        return;
    QPointer<SerialFlash> self(this);
    start(method);
    if (!d->running)
        return;
    QEventLoop waiting;
    d->loop = &waiting;
    waiting.exec();
    if (!self)
        return;
    d->loop = nullptr;
    if (d->running) {
        // The event loop was told to end (the program is quitting): stop like a cancel.
        d->run.StopRequested = true;
        d->abortOpening();
        d->endTransfer();
        d->completeStartedRun();
    }
}

void SerialFlash::start(int method) {
    if (d->running || (method != Upload && method != Download))
        return;
    d->running = true;
    d->run.Method = method;
    d->outcome = FlashOutcome::NotReached;
    d->lostReason.clear();
    d->fileError.clear();
    d->answered = false;
    d->unitId = 0;
    d->contactSpeed = 0;
    d->transferReached = false;
    if (d->prepareFile()) {
        d->openPort();
        return; // onPortOpened() goes on
    }
    // RunFinished comes from the event loop, never from inside this call, so the caller sees
    // the same order in every case.
    d->queueCompletion();
}

void SerialFlash::startSilenceWait(int silenceMs) {
    if (d->running)
        return;
    d->silenceWait = true;
    d->silenceMs = qMax(0, silenceMs);
    start(Download);
}

void SerialFlash::Private::queueCompletion() {
    if (completionQueued)
        return;
    completionQueued = true;
    QMetaObject::invokeMethod(
        q, [this] { completeStartedRun(); }, Qt::QueuedConnection);
}

void SerialFlash::Private::completeStartedRun() {
    completionQueued = false;
    if (!running || opening || transferring)
        return;
    if (transferReached) {
        outcome = outcomeOfRun();
        reportOutcome();
    }
    finishRun();
}

// The common end of every run.
void SerialFlash::Private::finishRun() {
    clearRunState();
    running = false;
    silenceWait = false;
    transferReached = false;
    const FlashOutcome result = outcome;
    if (deleteWhenDone)
        q->deleteLater();
    if (loop)
        loop->quit();
    Q_EMIT q->RunFinished(result);
}

void SerialFlash::Private::requestStopLater() {
    // A run whose transfer is over only has its outcome still to tell. Once every block is in
    // and the success is being told, there is nothing left to cancel: the run ends as the
    // success it is. While idle the request waits for the next run.
    if (running && ((!opening && !transferring) || run.Succeeded))
        return;
    run.StopRequested = true;
    // Seen between turns, never in the middle of the caller's own step.
    if (opening)
        QTimer::singleShot(0, q, [this] { abortOpening(); });
    if (transferring)
        QTimer::singleShot(0, q, [this] { react(StopAsked); });
}

bool SerialFlash::Private::prepareFile() {
    const ImageCheck::Prepared prepared =
        run.Method == Upload ? ImageCheck::prepareUpload(fileName, uploadBlock, uploadFile)
                             : ImageCheck::prepareDownload(fileName, ImageFile);
    if (!prepared.error.isEmpty()) {
        fileError = prepared.fileError;
        if (silenceWait)
            lostReason = prepared.error;
        message(prepared.error);
        return false;
    }
    run.TotalBlock = prepared.totalBlock;
    run.FileSize = prepared.fileSize;
    run.FlashImage = prepared.image;
    return true;
}

// The port is opened once for the whole run, at the speed the unit's loader listens at. The
// open never waits: a port that is slow to open (a network port whose server does not
// answer) holds up only its own run, and a cancel ends the wait at once.
void SerialFlash::Private::openPort() {
    opening = true;
    MSComm1->clearError();
    MSComm1->setCommPort(commPort);
    MSComm1->setDevice(device);
    MSComm1->setSettings(QStringLiteral("9600,N,8,1"));
    MSComm1->beginOpen();
}

void SerialFlash::Private::onPortOpened(bool ok) {
    if (!opening)
        return;
    opening = false;
    if (!ok) {
        // No unit was spoken to: the port layer's text tells why.
        if (silenceWait)
            lostReason = MSComm1->errorText();
        message(MSComm1->errorText());
        queueCompletion();
        return;
    }
    transferReached = true;
    if (!beginTransfer())
        queueCompletion();
}

// A cancel (or the end of the program) while the port is still opening: the open is given up
// and the run ends as cancelled, without a word to the unit.
void SerialFlash::Private::abortOpening() {
    if (!opening)
        return;
    opening = false;
    MSComm1->setPortOpen(false);
    transferReached = true;
    queueCompletion();
}

// Starts waiting for the unit on the open port. False when the transfer is already over.
bool SerialFlash::Private::beginTransfer() {
    message(QStringLiteral("Opening ") + fileName + QStringLiteral("..."));
    MSComm1->setInputModeBinary();
    message(QStringLiteral(" "));
    message(QStringLiteral("Selected baud rate: ") + baudRate + QStringLiteral("bps."));
    message(QStringLiteral("Waiting for response from the unit on COM") +
            QString::number(commPort) + QStringLiteral("..."));
    transferring = true;
    setLinkState(LinkPhase::Waiting);
    run.StartTime.start();
    silentFor.start();
    Q_EMIT q->WaitingForUnit();
    startWaiting();
    return transferring;
}

void SerialFlash::Private::endTransfer() {
    if (!transferring)
        return;
    transferring = false;
    stopAwaitingBlockRest();
    tmrTiming.stop();
    pauseTimer.stop();
    if (!silenceWait)
        sendMessage(REQ_REBOOT);
    MSComm1->setPortOpen(false);
    ImageFile.close();
    uploadFile.discard(); // still open only when the Upload did not succeed
    tmrSecTimeout.stop();
    queueCompletion(); // the outcome is told between turns
}

// A cancelled or failed Upload has already dropped its temporary file (endTransfer): the
// target is as it was before the run.
void SerialFlash::Private::reportOutcome() {
    if (run.StopRequested) {
        message(QStringLiteral(" "));
        message(run.Method == Upload ? QStringLiteral("Uploading was canceled.")
                                     : QStringLiteral("Programming was canceled."));
    }
    switch (run.RunResult) {
    case RunFailure::NoResponse:
        message(QStringLiteral(" "));
        message(QStringLiteral("No response from the unit."));
        message(TimeoutText);
        break;
    case RunFailure::TransmitError:
        message(QStringLiteral(" "));
        if (fileError.isEmpty() || !fileFailureToldByCaller)
            message(TransmitErrorText);
        break;
    case RunFailure::NotCompatible:
        message(QStringLiteral(" "));
        message(QStringLiteral("The software is not compatible."));
        break;
    case RunFailure::None:
        break;
    }
}

// The end of a transfer as a value, by the same rules that choose its texts: a cancel is
// what the operator asked for, any failure outranks a success reported before it.
FlashOutcome SerialFlash::Private::outcomeOfRun() const {
    if (run.StopRequested)
        return FlashOutcome::Cancelled;
    switch (run.RunResult) {
    case RunFailure::NoResponse:
        return FlashOutcome::NoResponse;
    case RunFailure::TransmitError:
        return run.TimedOut ? FlashOutcome::TimedOut : FlashOutcome::TransmitError;
    case RunFailure::NotCompatible:
        return FlashOutcome::NotCompatible;
    case RunFailure::None:
        break;
    }
    return run.Succeeded ? FlashOutcome::Success : FlashOutcome::TransmitError;
}

void SerialFlash::Private::setLinkState(LinkPhase state) {
    if (state != run.LinkState && tracing())
        trace(QStringLiteral("link state %1 -> %2").arg(int(run.LinkState)).arg(int(state)));
    run.LinkState = state;
}

// A receive limit ran out: the transmitting error that follows is a time-out.
void SerialFlash::Private::timedOut(const char* what) {
    run.TimedOut = true;
    if (tracing())
        trace(QStringLiteral("time-out: no %1 within %2 ticks of %3 ms in link state %4")
                  .arg(QLatin1String(what))
                  .arg(run.SecTimeout)
                  .arg(timeouts.tickMs)
                  .arg(int(run.LinkState)));
}

// The line carries more than a unit sends: a unit answers each block once, and only after it
// has been sent. Whatever sends this (a stray device, a loop-back plug, a noisy line) is no
// unit that took the block, so the run ends as a transmitting error that says why.
void SerialFlash::Private::unaskedReplies() {
    run.RunResult = RunFailure::TransmitError;
    if (lostReason.isEmpty())
        lostReason = MSComm1->portDescription() +
                     QStringLiteral(": the line carries replies that were not asked for.");
    if (tracing())
        trace(QStringLiteral("replies that were not asked for in link state %1 at block %2")
                  .arg(int(run.LinkState))
                  .arg(run.Block));
}

// One line of the engine's trace, when this engine or the logging rules want it.
bool SerialFlash::Private::tracing() const {
    return debugEnabled || lcEngine().isDebugEnabled();
}

void SerialFlash::Private::trace(const QString& text) const {
    WireTrace::write(WireTrace::Engine, WireTrace::timeStamp() + QStringLiteral(" COM") +
                                            QString::number(commPort) + QLatin1Char(' ') + text);
}

void SerialFlash::Private::clearRunState() {
    ImageFile.close();
    uploadFile.discard();
    run.reset();
    stopAwaitingBlockRest();
    BlockBuffer.clear();
    headerBytesToSkip = 0;
}

// Runs one reaction to an event. An event that comes while a reaction is still going on (an
// event handler of the caller ran a nested event loop) is noted and handled right after it,
// so two steps of the run never interleave.
void SerialFlash::Private::react(Cause cause) {
    if (cause == Tick)
        run.countTick();
    if (reacting) {
        pendingCauses |= 1u << cause;
        return;
    }
    reacting = true;
    handle(cause);
    while (pendingCauses != 0 && transferring) {
        const int next = std::countr_zero(pendingCauses);
        pendingCauses &= ~(1u << next);
        handle(Cause(next));
    }
    pendingCauses = 0;
    reacting = false;
}

void SerialFlash::Private::handle(Cause cause) {
    switch (cause) {
    case LineLost:
        onLineLost();
        break;
    case StopAsked:
        onStopRequested();
        break;
    case PauseOver:
        onPauseElapsed();
        break;
    case DataArrived:
        onDataArrived();
        break;
    case Tick:
        onSecTick();
        break;
    }
}

void SerialFlash::Private::onStopRequested() {
    if (!transferring || !run.StopRequested)
        return;
    if (awaitingBlockRest)
        dropAwaitedBlock(); // a cancel, not a failure: nothing is wrong with the line
    leaveIfDone();
}

void SerialFlash::Private::onLineLost() {
    if (!transferring)
        return;
    if (awaitingBlockRest)
        dropAwaitedBlock();
    run.RunResult = RunFailure::TransmitError;
    leaveIfDone();
}

void SerialFlash::Private::onTimingTick() {
    run.ElapsedText = elapsedText(run.StartTime.elapsed());
    Q_EMIT q->Timing(ElapsedPrefix + run.ElapsedText);
}

void SerialFlash::Private::onSecTick() {
    if (!transferring || run.LinkState == LinkPhase::Waiting)
        return;
    if (awaitingBlockRest) {
        onBlockRestTick();
        return;
    }
    turns();
}

void SerialFlash::Private::onDataArrived() {
    if (!transferring || run.LinkState == LinkPhase::Waiting)
        return; // while waiting for the unit, input is read at the end of each pause
    if (awaitingBlockRest) {
        onBlockRestArrived();
        return;
    }
    turns();
}

bool SerialFlash::Private::leaveIfDone() {
    if (!run.StopRequested && run.RunResult == RunFailure::None)
        return false;
    endTransfer();
    return true;
}

void SerialFlash::Private::turns() {
    while (transferring && turn()) {
    }
}

bool SerialFlash::Private::turn() {
    if (run.LinkState == LinkPhase::ReadyForBlock) {
        blockStep();
        if (!transferring)
            return false;
    }
    if (leaveIfDone())
        return false;
    receiveMessage();
    if (leaveIfDone())
        return false;
    return run.LinkState == LinkPhase::ReadyForBlock;
}
