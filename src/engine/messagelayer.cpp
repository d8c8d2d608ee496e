// SPDX-License-Identifier: MIT
#include "engine/flashmessages.h"
#include "engine/serialflash_p.h"
#include "platform/serialport.h"

using namespace FlashMessages;

void SerialFlash::Private::sendMessage(int code) {
    if (!MSComm1->portOpen())
        return;
    const QByteArray bytes = code == REQ_BLOCK ? blockMessage() : fixedMessage(code);
    if (!bytes.isEmpty())
        MSComm1->output(bytes);
    MSComm1->clearOutBuffer();
}

QByteArray SerialFlash::Private::blockMessage() {
    if (run.Method == Upload)
        return uploadRequest(run.AddressLow, run.AddressHigh);
    const qint64 offset = qint64(run.Block) * BlockSize;
    const qint64 expected = qMin<qint64>(BlockSize, run.FileSize - offset);
    QByteArray data = ImageFile.read(BlockSize);
    if (data.size() < expected) {
        // The image changed or failed under us: never program a block of made-up bytes.
        run.RunResult = RunFailure::TransmitError;
        return {};
    }
    data.append(BlockSize - data.size(), '\0');
    const int kind = run.FlashImage.Kind;
    if (run.Block == 0 && (kind == 4 || kind == 343))
        patchSizeTag(data, run.FlashImage.SizeTag);
    return downloadBlock(run.AddressLow, run.AddressHigh, data);
}

// Only a chunk that moves the exchange on (a reply the engine acts on, or the data of an
// Upload block) restarts the receive limits. Bytes that form no such reply (line noise, a
// stream without markers, replies the link state has no use for) are dropped and the limits
// keep counting, so they end the run as a silent line would.
void SerialFlash::Private::receiveMessage() {
    if (MSComm1->inBufferCount() < 4) {
        checkTimeouts();
        return;
    }
    QByteArray chunk = MSComm1->input();
    if (!run.PreambleAnswered && isPreambleAnswer(chunk)) {
        run.PreambleAnswered = true;
        run.SecTimeout = 0;
        if (run.LinkState == LinkPhase::Waiting)
            noteAnswer();
        // The unit's next message may have come in the same read: act on it, never drop it.
        chunk.remove(0, PreambleAnswerLength);
        if (markerIndex(chunk) < 0)
            return;
    }
    // A unit answers a block with one acknowledge, at most a stray byte before it. A chunk
    // with more markers than that holds replies that nothing asked for.
    if (run.LinkState == LinkPhase::AwaitingReply && run.Method == Download &&
        markerCount(chunk) > 1) {
        unaskedReplies();
        return;
    }
    advanced = false;
    if (!actOnChunk(chunk))
        MSComm1->clearInBuffer();
    if (advanced)
        run.SecTimeout = 0;
    else
        checkTimeouts();
}

// Acts on the first message of a chunk; true when the waiting input must be kept. While
// negotiating, replies that came close together share one read (an identification and the
// ready after it): each of them is acted on in turn, for as long as the negotiation goes on.
// Each reply is looked at where it lies in the chunk, so a chunk full of replies costs time
// in proportion to its length.
bool SerialFlash::Private::actOnChunk(const QByteArray& chunk) {
    QByteArrayView part(chunk);
    for (;;) {
        const LinkPhase stateBefore = run.LinkState;
        const int code = requestCode(part);
        if (const int id = unitIdOf(part)) {
            run.UnitId = id;
            // The reply to the identification request; the same reply again moves nothing on.
            if (run.IdentifySent && !run.IdentifyAnswered &&
                run.LinkState == LinkPhase::Negotiating) {
                run.IdentifyAnswered = true;
                unitId = id;
                advanced = true;
            }
        }
        const bool keep = dispatch(code, part);
        const int marker = markerIndex(part);
        if (stateBefore != LinkPhase::Negotiating || run.LinkState != LinkPhase::Negotiating ||
            run.RunResult != RunFailure::None || marker < 0)
            return keep;
        part = part.sliced(qMin<qsizetype>(part.size(), marker + 4));
        if (markerIndex(part) < 0)
            return keep;
    }
}

bool SerialFlash::Private::checkTimeouts() {
    int limit = 0;
    if (run.LinkState == LinkPhase::Negotiating)
        limit = 20;
    else if (run.LinkState == LinkPhase::AwaitingReply && run.Block < run.TotalBlock)
        limit = 100;
    else if (run.LinkState == LinkPhase::AwaitingReply)
        limit = run.FlashImage.Family == 1 ? 30 : 600;
    if (limit == 0 || run.SecTimeout < limit)
        return false;
    run.RunResult = RunFailure::TransmitError;
    timedOut("reply");
    return true;
}

// Acts on a received code; true when the input that is waiting must be kept.
bool SerialFlash::Private::dispatch(int code, QByteArrayView chunk) {
    switch (code) {
    case RX_READY:
        if (run.LinkState == LinkPhase::Waiting) {
            noteAnswer();
            return advance(answerModeAndSpeed());
        }
        if (run.LinkState == LinkPhase::Negotiating)
            return advance(checkAndContact());
        return false;
    case RX_ACK:
        // Only the acknowledge of a speed request switches the speed: a unit that keeps
        // acknowledging what nothing asked for holds the negotiation no longer than silence.
        if (run.LinkState == LinkPhase::Negotiating)
            return run.SpeedRequested ? advance(switchSpeed()) : false;
        if (run.LinkState == LinkPhase::AwaitingReply)
            return advance(blockDone(chunk));
        return false;
    case RX_FAIL_7:
    case RX_FAIL_8:
        if (run.LinkState == LinkPhase::Waiting)
            noteAnswer();
        run.RunResult = RunFailure::TransmitError;
        return false;
    default:
        return false;
    }
}

// The data of an Upload block start four bytes after the marker: FF AA 06, one byte, data.
// They are data: nothing in them is read as a marker. A reply longer than a block holds
// bytes the unit never sends (false when it does).
bool SerialFlash::Private::startBlockData(QByteArrayView chunk) {
    const int start = markerIndex(chunk) + 4;
    if (chunk.size() - start > BlockSize) {
        unaskedReplies();
        return false;
    }
    BlockBuffer = start < chunk.size() ? chunk.sliced(start).toByteArray() : QByteArray();
    headerBytesToSkip = qMax(0, start - int(chunk.size()));
    return true;
}

// Takes the bytes that are waiting into the block; false when they go beyond its end.
bool SerialFlash::Private::takeWaitingBlockData() {
    if (MSComm1->inBufferCount() <= 0)
        return true;
    run.SecTimeout = 0;
    heldBackSeen = 0;
    const QByteArray bytes = MSComm1->input();
    const int skip = qMin(headerBytesToSkip, int(bytes.size()));
    headerBytesToSkip -= skip;
    if (bytes.size() - skip > BlockSize - BlockBuffer.size()) {
        unaskedReplies();
        return false;
    }
    BlockBuffer.append(bytes.mid(skip));
    return true;
}

// The rest of the block arrives in pieces of a few bytes. Nothing can be done with it
// before it is all there, so the line is asked to report only once it can be.
void SerialFlash::Private::awaitRestOfBlock() {
    if (!awaitingBlockRest)
        heldBackSeen = 0;
    awaitingBlockRest = true;
    MSComm1->setWakeThreshold(headerBytesToSkip + BlockSize - int(BlockBuffer.size()));
}

// Bytes came while the rest of an Upload block is awaited.
void SerialFlash::Private::onBlockRestArrived() {
    if (!takeWaitingBlockData()) {
        dropAwaitedBlock();
        leaveIfDone();
        return;
    }
    if (BlockBuffer.size() < BlockSize) {
        awaitRestOfBlock();
        return;
    }
    stopAwaitingBlockRest();
    finishUploadBlock();
    MSComm1->clearInBuffer();
    turns();
}

// At a tick while the rest of a block is awaited: bytes the line holds back unreported
// arrived all the same, and the silence counts from them as it would had they been read.
// They came before this tick, which is therefore its first.
void SerialFlash::Private::noteHeldBackBytes() {
    const int waiting = MSComm1->pendingCount() - MSComm1->inBufferCount();
    if (waiting > heldBackSeen)
        run.SecTimeout = 1;
    heldBackSeen = waiting;
}

// A receive tick while the rest of an Upload block is awaited. A cancel that is already
// asked for wins over the silence limit: the run ends as the cancel it is.
void SerialFlash::Private::onBlockRestTick() {
    if (run.StopRequested) {
        onStopRequested();
        return;
    }
    noteHeldBackBytes();
    // The line holds back the whole rest already (it came faster than the line rate): it is
    // taken now rather than when the line rate would have brought it.
    const int missing = headerBytesToSkip + BlockSize - int(BlockBuffer.size());
    if (MSComm1->pendingCount() - MSComm1->inBufferCount() >= missing) {
        MSComm1->setWakeThreshold(1);
        return;
    }
    if (run.SecTimeout < BlockRestSilenceTicks)
        return;
    dropAwaitedBlock();
    run.RunResult = RunFailure::TransmitError;
    timedOut("rest of the block");
    leaveIfDone();
}

void SerialFlash::Private::stopAwaitingBlockRest() {
    if (!awaitingBlockRest)
        return;
    awaitingBlockRest = false;
    heldBackSeen = 0;
    MSComm1->setWakeThreshold(1);
}

// The rest of the block will not be taken: nothing of it is written. The caller decides
// how the run ends.
void SerialFlash::Private::dropAwaitedBlock() {
    stopAwaitingBlockRest();
    BlockBuffer.clear();
}
