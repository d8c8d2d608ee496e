// SPDX-License-Identifier: MIT
#pragma once

#include "engine/flashoutcome.h"
#include "platform/serialport.h"

#include <QObject>
#include <QString>

#include <memory>

// Time limits of a run. The defaults are the ones a unit needs; tests shorten them.
struct EngineTimeouts {
    int pollPauseMs = 500;    // pause between polls while waiting for the unit
    int unitWaitSeconds = 60; // how long to wait for the unit's first answer
    int unitWaitMs = 0;       // when above 0, that wait in milliseconds instead (short runs)
    int tickMs = 100;         // one receive time-out tick (limits count 20, 30, 100, 600 ticks)
    int timingMs = 1000;      // interval of the elapsed-time report
};

// The flash engine: programs an image into the unit (Download, Execute(2)), reads the unit's
// memory into a file (Upload, Execute(1)), and takes a cancel request (Execute(3)) while a run
// is going on. Execute returns when the run is over; the outcome is told through the Message
// texts, and as a value by outcome() and RunFinished. While it waits the event loop keeps
// running, so timers and buttons work.
class SerialFlash : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint8 CommPort READ CommPort WRITE setCommPort)
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(qint16 UploadBlock READ UploadBlock WRITE setUploadBlock)
    Q_PROPERTY(QString BaudRate READ BaudRate WRITE setBaudRate)
    Q_PROPERTY(QString Version READ Version WRITE setVersion)
    Q_PROPERTY(bool DebugEnabled READ DebugEnabled WRITE setDebugEnabled)

public:
    explicit SerialFlash(QObject* parent = nullptr);
    ~SerialFlash() override;

    quint8 CommPort() const;
    void setCommPort(quint8 port);
    QString FileName() const;
    void setFileName(const QString& path);
    qint16 UploadBlock() const;
    void setUploadBlock(qint16 blocks);
    QString BaudRate() const;
    void setBaudRate(const QString& text);
    QString Version() const;           // "1.19"
    void setVersion(const QString&) {} // accepted and ignored
    bool DebugEnabled() const;
    void setDebugEnabled(bool enabled);

    // The device a run opens (a path or a network port name) instead of the one CommPort
    // stands for; empty goes back to CommPort. CommPort then only labels the port in the
    // texts ("Waiting for response from the unit on COM17..."). Engines of one process that
    // program several units each get their own device this way.
    void setDevice(const QString& device);
    QString device() const;

    // This engine's lines come from factory instead of the ones its devices call for. For
    // tests that need a line no device can give.
    void setLineFactory(SerialPortControl::LineFactory factory);

    void setTimeouts(const EngineTimeouts& timeouts);
    EngineTimeouts timeouts() const;

    // The caller tells a failure of the run's own file in its own words (a verification whose
    // read-back file cannot be written): the run then does not end such a failure with
    // "Transmitting error.", which would blame the line. Off by default.
    void setFileFailureToldByCaller(bool told);

    // The methods of Execute.
    enum Method { Upload = 1, Download = 2, CancelRequest = 3 };

    // Upload, Download or CancelRequest. A call with Upload or Download while a run is going
    // on is ignored.
    void Execute(int method);

    // Starts a run like Execute(Upload) or Execute(Download) but returns at once, without a
    // nested event loop; RunFinished is emitted from the event loop when the run is over, after
    // its last Message. This lets one event loop drive several engines at the same time.
    // Ignored while a run is going on.
    void start(int method);

    // Waits for the line to fall silent, as a station port does after a unit that failed
    // before it takes the next unit: opens the port as a run does and polls as the wait for a
    // unit of the image FileName names polls (every pollPauseMs), reads and drops whatever
    // comes, and ends once no byte has come for `silenceMs`: RunFinished(Success). Every byte
    // that comes (an answer, a piece of one, noise) starts that time again, so a line that
    // never falls silent keeps it waiting until it is cancelled (Execute(CancelRequest):
    // Cancelled); it has no limit of its own. A file or port that cannot be used ends it as
    // NotReached, a line that fails as TransmitError, with the reason in lineLostReason(). It
    // answers nothing, says nothing (no Message, Timing or Progress) and sends no reboot
    // request at its end: a unit that comes meanwhile must find its loader as it left it.
    // WaitingForUnit comes once the port is open; UnitAnswered never. Returns at once, like
    // start(); ignored while a run is going on.
    void startSilenceWait(int silenceMs);

    // True while Execute(Upload) or Execute(Download) runs, or a run begun by start() is not
    // yet over.
    bool isRunning() const;

    // How the last run ended; NotReached before the first run.
    FlashOutcome outcome() const;
    // Why the line of the last run failed while it was open ("COM3 (rfc2217://...) failed:
    // the device server set the line to 57600 bit/s instead of 115200 bit/s."), when it did;
    // empty otherwise. The run itself ends as a transmitting error.
    QString lineLostReason() const;
    // Why the run's own file failed, when that ended the last run: the file system's reason
    // ("No space left on device", "Permission denied") for an Upload's file that could not be
    // created, written or put in place. The run ends as a transmitting error (or, when the file
    // could not be created, before the port is touched) although nothing is wrong with the
    // line. Empty otherwise.
    QString fileError() const;
    // The unit answered while the current or last run waited for it (a "ready" or a refusal
    // to a poll): from then on the run talks to a unit. False before the first run and until
    // the answer of each run comes.
    bool unitAnswered() const;
    // The identification byte the unit gave in the current or last run (123, 34 or 73), when
    // the image made the run ask for it; 0 otherwise.
    int unitId() const;
    // The line speed in bit/s at which contact was made in the current or last run (57600 or
    // 115200); 0 before contact.
    int lineSpeed() const;

Q_SIGNALS:
    void Progress(qint16 Block, qint16 TotalBlock);
    void Message(const QString& Message);
    void Timing(const QString& Timing);
    // Raised as Execute(Upload) or Execute(Download) returns, or at the end of a run begun by
    // start(), after the run's last Message.
    void RunFinished(FlashOutcome outcome);
    // The port of this run is open and the run begins to wait for the unit's first answer.
    void WaitingForUnit();
    // The unit's first answer of this run has come (see unitAnswered()); emitted once a run,
    // before anything of the answer is acted on.
    void UnitAnswered();

protected:
    // A deleteLater() that arrives while a run waits is kept until Execute returns.
    bool event(QEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
