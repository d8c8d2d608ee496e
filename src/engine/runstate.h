// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <limits>

// Classification of a Download's image: which unit family it is for and what kind of image
// it is. All zero or empty for an Upload and at the start of every run.
struct FlashImageInfo {
    int Family = 0;         // 0 not classified, 1 or 2
    int Kind = 0;           // 0 not classified, 1, 2, 3, 4 or 343
    QString Signature;      // eight upper-case hexadecimal digits
    quint8 VersionByte = 0; // kind 3: the byte at 0x11F81
    QString SizeTag;        // kinds 4 and 343: "FilesizeHex=" + length in eight hex digits
};

// Where a run is in the link: waiting for the unit's first answer, negotiating the mode
// and speed, ready to send the next block (or request), waiting for the reply to a block.
enum class LinkPhase {
    None = 0,
    Waiting = 1,
    Negotiating = 2,
    ReadyForBlock = 3,
    AwaitingReply = 4,
};

// Why a run failed, as far as it has failed.
enum class RunFailure {
    None = 0,
    NoResponse = 1,
    TransmitError = 2,
    NotCompatible = 3,
};

// The state of one run. Field widths follow the protocol: the block counters are signed
// 16-bit, the address goes on the line as two bytes.
struct RunState {
    int Method = 0; // SerialFlash::Upload or SerialFlash::Download
    LinkPhase LinkState = LinkPhase::None;
    qint16 Block = 0;
    qint16 TotalBlock = 0;
    quint8 AddressLow = 0;
    quint8 AddressHigh = 0;
    FlashImageInfo FlashImage;
    int UnitId = 0;
    qint16 SecTimeout = 0; // receive time-out ticks since the last chunk
    bool StopRequested = false;
    bool PreambleAnswered = false;
    bool BaudSwitched = false;
    RunFailure RunResult = RunFailure::None;
    bool TimedOut = false;   // the transmitting error is a receive limit that ran out
    bool Succeeded = false;  // every block went through and the success was reported
    QElapsedTimer StartTime; // monotonic: the unit wait, later the transfer clock
    QDateTime StartDateTime; // wall-clock start of the transfer, for the report only
    QString ElapsedText;
    qint32 FileSize = 0;
    bool IdentifySent = false;
    // The unit's identification came after the request; a repeat of it moves nothing on.
    bool IdentifyAnswered = false;
    // A speed request awaits the unit's acknowledge; an acknowledge nothing asked for is no
    // step of the negotiation.
    bool SpeedRequested = false;

    // One receive time-out tick. The count stops at its largest value instead of wrapping.
    void countTick() {
        if (SecTimeout < std::numeric_limits<qint16>::max())
            ++SecTimeout;
    }

    // Clears everything a run leaves behind. Method and LinkState are set by every run before
    // use and keep their values.
    void reset() {
        RunState fresh;
        fresh.Method = Method;
        fresh.LinkState = LinkState;
        *this = fresh;
    }
};
