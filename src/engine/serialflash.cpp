#include "engine/serialflash.h"

#include "engine/flashmessages.h"
#include "engine/imagecheck.h"
#include "engine/serialflash_p.h"
#include "platform/serialport.h"

#include <QEvent>
#include <QEventLoop>

#include <bit>

using namespace FlashMessages;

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
    // Queued: the line may be lost in the middle of a write, and the run ends between turns.
    QObject::connect(
        MSComm1, &SerialPortControl::lineLost, q, [this] { react(LineLost); },
        Qt::QueuedConnection);
}

SerialFlash::SerialFlash(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this)) {}

SerialFlash::~SerialFlash() {
    if (d->transferring) {
        d->endTransfer();
        if (d->run.Method == 1 && d->createdFile)
            QFile::remove(d->fileName);
    }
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
}
EngineTimeouts SerialFlash::timeouts() const {
    return d->timeouts;
}
bool SerialFlash::isRunning() const {
    return d->running;
}

void SerialFlash::setTimeouts(const EngineTimeouts& timeouts) {
    d->timeouts = timeouts;
    d->tmrTiming.setInterval(timeouts.timingMs);
    d->tmrSecTimeout.setInterval(timeouts.tickMs);
}

void SerialFlash::Execute(int method) {
    if (method == 3) {
        d->requestStopLater();
        return;
    }
    if (d->running || (method != 1 && method != 2))
        return;
    QPointer<SerialFlash> self(this);
    d->running = true;
    d->run.Method = method;
    if (d->prepareFile() && d->provePort()) {
        d->runTransfer();
        if (!self)
            return;
        d->reportOutcome();
    }
    d->clearRunState();
    d->running = false;
    if (d->deleteWhenDone)
        deleteLater();
}

void SerialFlash::start(int method) {
    if (d->running || (method != 1 && method != 2))
        return;
    d->running = true;
    d->started = true;
    d->run.Method = method;
    if (d->prepareFile() && d->provePort() && d->beginTransfer())
        return; // endTransfer() completes the run
    // Ended before the transfer: finished() still comes from the event loop, never from
    // inside this call, so the caller sees the same order of events in every case.
    d->queueCompletion();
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
    if (!started)
        return;
    reportOutcome();
    clearRunState();
    running = false;
    started = false;
    Q_EMIT q->finished();
    if (deleteWhenDone)
        q->deleteLater();
}

void SerialFlash::Private::requestStopLater() {
    // A run begun by start() whose transfer is over only has its outcome still to tell.
    if (started && !transferring)
        return;
    run.StopRequested = true;
    // Seen between turns, never in the middle of the caller's own step.
    if (transferring)
        QTimer::singleShot(0, q, [this] { react(StopAsked); });
}

bool SerialFlash::Private::prepareFile() {
    const ImageCheck::Prepared prepared =
        run.Method == 1 ? ImageCheck::prepareUpload(fileName, uploadBlock, ImageFile)
                        : ImageCheck::prepareDownload(fileName, ImageFile);
    if (!prepared.error.isEmpty()) {
        message(prepared.error);
        return false;
    }
    run.TotalBlock = prepared.totalBlock;
    run.FileSize = prepared.fileSize;
    run.FlashImage = prepared.image;
    createdFile = prepared.created;
    return true;
}

bool SerialFlash::Private::provePort() {
    MSComm1->clearError();
    MSComm1->setCommPort(commPort);
    if (!MSComm1->setPortOpen(true)) {
        message(MSComm1->errorText());
        return false;
    }
    MSComm1->setPortOpen(false);
    return true;
}

void SerialFlash::Private::runTransfer() {
    if (!beginTransfer())
        return;
    QPointer<SerialFlash> self(q);
    QEventLoop waiting;
    loop = &waiting;
    waiting.exec();
    if (!self)
        return;
    loop = nullptr;
    if (transferring) {
        // The event loop was told to end (the program is quitting): stop like a cancel.
        run.StopRequested = true;
        endTransfer();
    }
}

// Opens the line and starts waiting for the unit. False when the transfer is already over.
bool SerialFlash::Private::beginTransfer() {
    message(QStringLiteral("Opening ") + fileName + QStringLiteral("..."));
    MSComm1->setSettings(QStringLiteral("9600,N,8,1"));
    if (!MSComm1->setPortOpen(true)) {
        // The port was there a moment ago; losing it now is a failed transfer.
        message(MSComm1->errorText());
        run.RunResult = 2;
        return false;
    }
    MSComm1->setInputModeBinary();
    message(QStringLiteral(" "));
    message(QStringLiteral("Selected baud rate: ") + baudRate + QStringLiteral("bps."));
    message(QStringLiteral("Waiting for response from the unit on COM") +
            QString::number(commPort) + QStringLiteral("..."));
    transferring = true;
    run.LinkState = 1;
    run.StartTime.start();
    startWaiting();
    return transferring;
}

void SerialFlash::Private::endTransfer() {
    if (!transferring)
        return;
    transferring = false;
    assembling = false;
    tmrTiming.stop();
    pauseTimer.stop();
    sendMessage(REQ_REBOOT);
    MSComm1->setPortOpen(false);
    ImageFile.close();
    tmrSecTimeout.stop();
    if (loop)
        loop->quit();
    else if (started)
        queueCompletion(); // the outcome is told between turns, as after Execute's loop
}

void SerialFlash::Private::reportOutcome() {
    if (run.StopRequested) {
        message(QStringLiteral(" "));
        if (run.Method == 1) {
            removeUploadFile();
            message(QStringLiteral("Uploading was canceled."));
        } else {
            message(QStringLiteral("Programming was canceled."));
        }
    }
    switch (run.RunResult) {
    case 1:
        message(QStringLiteral(" "));
        message(QStringLiteral("No response from the unit."));
        message(QStringLiteral("Timeout."));
        break;
    case 2:
        message(QStringLiteral(" "));
        message(QStringLiteral("Transmitting error."));
        if (run.Method == 1)
            removeUploadFile();
        break;
    case 3:
        message(QStringLiteral(" "));
        message(QStringLiteral("The software is not compatible."));
        break;
    default:
        break;
    }
}

void SerialFlash::Private::removeUploadFile() {
    // Only a file this run created: an Upload of no blocks leaves an existing file alone.
    ImageFile.close();
    if (createdFile)
        QFile::remove(fileName);
}

void SerialFlash::Private::clearRunState() {
    ImageFile.close();
    run.reset();
    createdFile = false;
    assembling = false;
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
    if (assembling)
        abandonBlockData();
    leaveIfDone();
}

void SerialFlash::Private::onLineLost() {
    if (!transferring)
        return;
    if (assembling)
        abandonBlockData();
    run.RunResult = 2;
    leaveIfDone();
}

void SerialFlash::Private::onTimingTick() {
    run.ElapsedText = elapsedText(run.StartTime.elapsed());
    Q_EMIT q->Timing(QStringLiteral("Elapsed time: ") + run.ElapsedText);
}

void SerialFlash::Private::onSecTick() {
    if (!transferring || run.LinkState == 1)
        return;
    if (assembling) {
        if (run.SecTimeout < 20)
            return;
        abandonBlockData();
    }
    turns();
}

void SerialFlash::Private::onDataArrived() {
    if (!transferring || run.LinkState == 1)
        return; // while waiting for the unit, input is read at the end of each pause
    if (assembling) {
        continueBlockData();
        return;
    }
    turns();
}

bool SerialFlash::Private::leaveIfDone() {
    if (!run.StopRequested && run.RunResult == 0)
        return false;
    endTransfer();
    return true;
}

void SerialFlash::Private::turns() {
    while (transferring && turn()) {
    }
}

bool SerialFlash::Private::turn() {
    if (run.LinkState == 3) {
        blockStep();
        if (!transferring)
            return false;
    }
    if (leaveIfDone())
        return false;
    receiveMessage();
    if (leaveIfDone())
        return false;
    return run.LinkState == 3;
}
