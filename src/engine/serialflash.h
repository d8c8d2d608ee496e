// SPDX-License-Identifier: MIT
#pragma once

#include "engine/flashoutcome.h"

#include <QObject>
#include <QString>

#include <memory>

// Time limits of a run. The defaults are the ones a unit needs; tests shorten them.
struct EngineTimeouts {
    int pollPauseMs = 500;    // pause between polls while waiting for the unit
    int unitWaitSeconds = 60; // how long to wait for the unit's first answer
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

    void setTimeouts(const EngineTimeouts& timeouts);
    EngineTimeouts timeouts() const;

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

    // True while Execute(Upload) or Execute(Download) runs, or a run begun by start() is not
    // yet over.
    bool isRunning() const;

    // How the last run ended; NotReached before the first run.
    FlashOutcome outcome() const;

Q_SIGNALS:
    void Progress(qint16 Block, qint16 TotalBlock);
    void Message(const QString& Message);
    void Timing(const QString& Timing);
    // Raised as Execute(Upload) or Execute(Download) returns, or at the end of a run begun by
    // start(), after the run's last Message.
    void RunFinished(FlashOutcome outcome);

protected:
    // A deleteLater() that arrives while a run waits is kept until Execute returns.
    bool event(QEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
