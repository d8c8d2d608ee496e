// SPDX-License-Identifier: MIT
#pragma once

#include "engine/runstate.h"
#include "engine/serialflash.h"
#include "engine/uploadfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>

class QEventLoop;
class SerialPortControl;

// The inside of SerialFlash. Each reaction to an event (bytes arrived, a timer tick, the end
// of a poll pause, a cancel request) is one turn of the run: it takes the step the link state
// calls for, then looks at the input.
struct SerialFlash::Private {
    explicit Private(SerialFlash* owner);

    SerialFlash* q;
    SerialPortControl* MSComm1;
    QTimer tmrTiming;
    QTimer tmrSecTimeout;
    QTimer pauseTimer; // the pause between polls while waiting for the unit

    // properties
    quint8 commPort = 1;
    QString device; // opened instead of the device commPort stands for, when set
    QString fileName;
    qint16 uploadBlock = 0;
    QString baudRate = QStringLiteral("57600");
    bool debugEnabled = false; // also turns the wire trace on
    EngineTimeouts timeouts;
    bool fileFailureToldByCaller = false;

    RunState run;
    FlashOutcome outcome = FlashOutcome::NotReached;
    QString lostReason;    // why the line of the last run was lost, if it was
    QString fileError;     // why the last run's own file failed, if it did
    bool answered = false; // the unit answered while the current or last run waited for it
    int unitId = 0;        // the identification the unit gave when asked for it in this run
    int contactSpeed = 0;  // the line speed (bit/s) contact was made at in this run
    QFile ImageFile;       // the image a Download reads
    UploadFile uploadFile; // what an Upload writes; it replaces the target only when complete

    // Upload block being put together from one or more chunks.
    QByteArray BlockBuffer;
    int headerBytesToSkip = 0; // header bytes of the reply that are still to come

    // The rest of an Upload block is awaited: the unit acknowledged the request and has sent
    // part of the block. Most of an Upload's time is spent here. The state ends when the
    // last byte comes (the block is written), on a cancel (the block is dropped and the run
    // ends as cancelled), when the line is lost, or after BlockRestSilenceTicks receive ticks
    // without a byte (both a transmitting error).
    bool awaitingBlockRest = false;
    static constexpr qint16 BlockRestSilenceTicks = 20;
    int heldBackSeen = 0; // bytes the line held back at the last look while awaiting it

    bool running = false;      // a run is going on (begun by start() or Execute)
    bool opening = false;      // the run's port is being opened
    bool transferring = false; // the port is open and in use
    bool deleteWhenDone = false;
    bool completionQueued = false;
    bool transferReached = false; // the file and the port were ready (or the open was cancelled)
    // The run is a silence wait (SerialFlash::startSilenceWait), silent for silenceMs to end.
    bool silenceWait = false;
    int silenceMs = 0;
    QElapsedTimer silentFor;    // since the last byte came in a silence wait
    QEventLoop* loop = nullptr; // Execute's wait

    // What a reaction answers, in the order deferred reactions are handled.
    enum Cause { LineLost, StopAsked, PauseOver, DataArrived, Tick };
    bool reacting = false;
    unsigned pendingCauses = 0;
    void react(Cause cause);
    void handle(Cause cause);

    // engine control
    bool prepareFile();
    void openPort();
    void onPortOpened(bool ok);
    void abortOpening();
    bool beginTransfer();
    void queueCompletion();
    void completeStartedRun();
    void finishRun();
    void reportOutcome();
    FlashOutcome outcomeOfRun() const;
    void setLinkState(LinkPhase state);
    void timedOut(const char* what);
    void unaskedReplies();
    void clearRunState();
    void endTransfer();
    void requestStopLater();
    void onStopRequested();
    void onLineLost();
    void onTimingTick();
    void onSecTick();
    void onDataArrived();

    // message layer
    void sendMessage(int code);
    void receiveMessage();
    bool actOnChunk(const QByteArray& chunk);
    bool checkTimeouts();
    bool dispatch(int code, QByteArrayView chunk);
    // Notes that the chunk being handled moved the exchange on; returns keep unchanged.
    bool advance(bool keep) {
        advanced = true;
        return keep;
    }
    bool advanced = false; // the chunk being handled was a reply the engine acted on
    QByteArray blockMessage();
    bool startBlockData(QByteArrayView chunk);
    bool takeWaitingBlockData();
    void awaitRestOfBlock();
    void onBlockRestArrived();
    void noteHeldBackBytes();
    void onBlockRestTick();
    void stopAwaitingBlockRest();
    void dropAwaitedBlock();

    // link set-up
    void startWaiting();
    void noteAnswer();
    void sendPollOrPreamble();
    void onPauseElapsed();
    void silenceStep();
    bool answerModeAndSpeed();
    bool switchSpeed();
    bool checkAndContact();
    int compatibilityCheck() const;
    bool isCompatible(int check) const;
    bool limitedTo57600() const;
    void establishContact();
    void setLineSpeed(const QString& speed);

    // block transfer
    void turns();
    bool turn();
    bool leaveIfDone();
    void blockStep();
    bool blockDone(QByteArrayView chunk);
    void finishUploadBlock();
    bool placeUploadFile();
    void advanceAddress();
    void reportSuccess();

    QString speedText() const;
    // The engine's trace is wanted (this engine's or the logging rules' choice); build a
    // trace line only then.
    bool tracing() const;
    void trace(const QString& text) const;
    // A silence wait says nothing.
    void message(const QString& text) {
        if (!silenceWait)
            Q_EMIT q->Message(text);
    }
};
