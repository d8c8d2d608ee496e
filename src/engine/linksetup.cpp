// SPDX-License-Identifier: MIT
#include "engine/enginetrace.h"
#include "engine/flashmessages.h"
#include "engine/serialflash_p.h"
#include "platform/serialport.h"
#include "platform/wiretrace.h"

using namespace FlashMessages;

namespace {
// Brings a run from a silent unit to established contact at an agreed line speed. While waiting,
// each pause sends a poll or preamble and then reads the input. The unit's first ready selects
// mode and speed and starts the negotiation, its acknowledgement switches the line, and a further
// ready checks the image before blocks may flow. The handlers that return a bool tell the
// receiving code whether waiting input must be kept.
const QString Speed57600 = QStringLiteral("57600");
const QString Speed115200 = QStringLiteral("115200");
const QString No115200 = QStringLiteral("The unit doesn't support 115200bps.");
} // namespace

void SerialFlash::Private::startWaiting() {
    sendPollOrPreamble();
    pauseTimer.start(timeouts.pollPauseMs);
}

void SerialFlash::Private::noteAnswer() {
    if (answered)
        return;
    answered = true;
    Q_EMIT q->UnitAnswered();
}

void SerialFlash::Private::sendPollOrPreamble() {
    // A kind 343 image sends the preamble until it is answered, after which the pauses only
    // listen. An Upload has kind 0 and therefore polls.
    if (run.FlashImage.Kind != 343)
        sendMessage(REQ_POLL);
    else if (!run.PreambleAnswered)
        sendMessage(REQ_PREAMBLE);
}

// End of one pause while waiting for the unit: count down, then look at the input.
void SerialFlash::Private::onPauseElapsed() {
    if (!transferring || run.LinkState != LinkPhase::Waiting)
        return;
    if (silenceWait) {
        silenceStep();
        return;
    }
    const qint64 waitMs =
        timeouts.unitWaitMs > 0 ? timeouts.unitWaitMs : qint64(timeouts.unitWaitSeconds) * 1000;
    const qint64 remainingMs = waitMs - run.StartTime.elapsed();
    // Whole seconds left, counted up: 60 until the first second has gone by.
    const qint64 remaining = remainingMs > 0 ? (remainingMs + 999) / 1000 : remainingMs / 1000;
    Q_EMIT q->Timing(QStringLiteral("Timeout: ") + QString::number(remaining) +
                     QStringLiteral(" seconds"));
    if (!transferring)
        return;
    if (remainingMs <= 0) {
        run.RunResult = RunFailure::NoResponse;
        if (tracing())
            trace(timeouts.unitWaitMs > 0
                      ? QStringLiteral("time-out: no answer from the unit within %1 ms").arg(waitMs)
                      : QStringLiteral("time-out: no answer from the unit within %1 s")
                            .arg(timeouts.unitWaitSeconds));
    }
    if (leaveIfDone())
        return;
    receiveMessage();
    if (leaveIfDone())
        return;
    if (run.LinkState == LinkPhase::Waiting)
        startWaiting();
    else
        turns();
}

// End of one pause of a silence wait: whatever came is dropped and starts the silence anew.
void SerialFlash::Private::silenceStep() {
    if (!MSComm1->input().isEmpty())
        silentFor.start();
    if (silentFor.elapsed() < silenceMs) {
        startWaiting();
        return;
    }
    if (tracing())
        trace(QStringLiteral("the line has been silent for %1 ms").arg(silenceMs));
    run.Succeeded = true;
    endTransfer();
}

// An Upload has family 0 and kind 0, so it is not limited.
bool SerialFlash::Private::limitedTo57600() const {
    return run.FlashImage.Family == 1 || run.FlashImage.Kind == 2;
}

// RX_READY while waiting: select the operation and ask for the transfer speed.
bool SerialFlash::Private::answerModeAndSpeed() {
    sendMessage(run.Method == Upload ? REQ_MODE_UPLOAD : REQ_MODE_DOWNLOAD);
    setLinkState(LinkPhase::Negotiating);
    if (baudRate == Speed57600) {
        sendMessage(REQ_BAUD_57600);
        run.SpeedRequested = true;
    } else if (baudRate == Speed115200 && limitedTo57600()) {
        sendMessage(REQ_BAUD_57600);
        run.SpeedRequested = true;
        message(No115200);
    } else if (baudRate == Speed115200) {
        sendMessage(REQ_BAUD_115200);
        run.SpeedRequested = true;
    }
    tmrSecTimeout.start(timeouts.tickMs);
    return false;
}

// RX_ACK while negotiating: the unit has taken a speed.
bool SerialFlash::Private::switchSpeed() {
    run.SpeedRequested = false;
    if (run.BaudSwitched) {
        setLineSpeed(Speed57600);
    } else {
        run.BaudSwitched = true;
        const bool fast = baudRate == Speed115200 && !limitedTo57600();
        setLineSpeed(fast ? Speed115200 : Speed57600);
    }
    run.StartTime.start();
    run.StartDateTime = QDateTime::currentDateTime();
    run.ElapsedText = elapsedText(0);
    Q_EMIT q->Timing(ElapsedPrefix + run.ElapsedText);
    tmrTiming.start(timeouts.timingMs);
    return false;
}

void SerialFlash::Private::setLineSpeed(const QString& speed) {
    MSComm1->setSettings(speed + QStringLiteral(",N,8,1"));
}

// Which identification the image needs: 0 none, 1 family 1 of 1 MiB, 2 kind 3, 3 kind 4.
int SerialFlash::Private::compatibilityCheck() const {
    const FlashImageInfo& image = run.FlashImage;
    if (image.Family == 1 && run.FileSize == 1048576)
        return 1;
    if (image.Family == 2 && image.Kind == 3)
        return 2;
    if (image.Family == 2 && image.Kind == 4)
        return 3;
    return 0;
}

bool SerialFlash::Private::isCompatible(int check) const {
    switch (check) {
    case 1:
        return run.UnitId == 123;
    case 2:
        // A version byte of 30 needs unit 34, while 29 is refused by unit 34 and accepted by unit
        // 123.
        return run.FlashImage.VersionByte >= 30 ? run.UnitId == 34 : run.UnitId != 34;
    case 3:
        return run.UnitId == 73;
    default:
        return true;
    }
}

// RX_READY while negotiating: check the image against the unit, then establish contact.
bool SerialFlash::Private::checkAndContact() {
    if (const int check = compatibilityCheck()) {
        if (!run.IdentifySent) {
            sendMessage(REQ_IDENTIFY);
            run.IdentifySent = true;
            return true;
        }
        if (!isCompatible(check)) {
            run.RunResult = RunFailure::NotCompatible;
            return true;
        }
    }
    if (run.BaudSwitched) {
        establishContact();
        return false;
    }
    // The unit answered at the old speed instead of taking the speed request.
    sendMessage(REQ_BAUD_57600);
    run.SpeedRequested = true;
    run.BaudSwitched = true;
    message(No115200);
    return true;
}

QString SerialFlash::Private::speedText() const {
    // Reads the speed the line really has, which after a fallback differs from the selected one:
    // "57600,N,8,1" gives "57600".
    return MSComm1->settings().section(QLatin1Char(','), 0, 0);
}

void SerialFlash::Private::establishContact() {
    contactSpeed = speedText().toInt();
    message(QStringLiteral("Contact established at ") + speedText() + QStringLiteral("bps."));
    message(QStringLiteral(" "));
    message(QStringLiteral("Start time: ") + clockText(QDateTime::currentDateTime()) +
            QStringLiteral("."));
    Q_EMIT q->Progress(run.Block, run.TotalBlock);
    setLinkState(LinkPhase::ReadyForBlock);
    message(run.Method == Upload ? QStringLiteral("Getting ready to upload data...")
                                 : QStringLiteral("Getting ready to start programming..."));
}
