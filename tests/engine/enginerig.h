// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"
#include "unitsim/unitsim.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

Q_DECLARE_METATYPE(UnitSimConfig)

// A flash engine talking to a simulated unit over a pseudo-terminal mapped to COM1, with short
// time-outs, recording every event the engine raises.
class EngineRig : public QObject {
    Q_OBJECT

public:
    explicit EngineRig(const UnitSimConfig& config = {}, QObject* parent = nullptr);

    // Short limits: polls every 20 ms, a 1-second unit wait, 10 ms ticks.
    static EngineTimeouts fastTimeouts();
    // Maps COM1 to `device` (only mapped numbers exist).
    static bool mapCom1(const QString& device);

    bool ready() const { return started; }
    void download(const QString& path, const QString& baud = QStringLiteral("57600"));
    void upload(const QString& path, int blocks, const QString& baud = QStringLiteral("57600"));
    void clearEvents();

    // The messages with the clock texts checked and replaced by "Start time: *",
    // "Finish time: *" and "Elapsed time: *".
    QStringList outline() const;
    // The requests of a kind (third byte) the unit received, in order.
    QList<QByteArray> requestsWithCode(int code) const;
    QList<int> progressBlocks() const;
    static QList<FlashOutcome> outcomesOfTexts(const QStringList& texts);

    UnitSim sim;
    SerialFlash engine;
    QStringList messages;
    QStringList timings;
    QList<QPair<int, int>> progress;
    FlashOutcome outcome = FlashOutcome::NotReached; // of the last run
    bool watchdogFired = false;
    // Runs through start() and the caller's event loop instead of Execute.
    bool useStart = false;
    // With useStart: start() returned with the run still going and RunFinished not yet raised.
    bool startReturnedAtOnce = false;
    // Called for every Message and Progress event, to act in the middle of a run.
    std::function<void(const QString&)> onMessage;
    std::function<void(int block)> onProgress;
    std::function<void(const QString&)> onTiming;

private:
    void run(int method);
    bool started = false;
};

// Expected message sequences.
namespace Expect {
QStringList opening(const QString& path, const QString& baud);
QStringList contact(int method, const QString& speed);
QStringList success(int method);
QStringList fail(const QString& text);
QStringList canceled(int method);
} // namespace Expect
