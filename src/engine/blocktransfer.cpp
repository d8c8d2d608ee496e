// SPDX-License-Identifier: MIT
#include "engine/enginetrace.h"
#include "engine/flashmessages.h"
#include "engine/serialflash_p.h"
#include "platform/serialport.h"
#include "platform/wiretrace.h"

using namespace FlashMessages;

// One turn in LinkState 3: send the next block or request, or finish the transfer.
void SerialFlash::Private::blockStep() {
    const bool upload = run.Method == Upload;
    if (run.Block >= run.TotalBlock) {
        // A cancel asked for while the last block came in wins: the Upload's target is not
        // replaced, and the run ends as the cancel it is (the caller's turn sees it).
        if (run.StopRequested && upload)
            return;
        if (upload && run.Block > 0 && MSComm1->pendingCount() > 0) {
            unaskedReplies(); // more came after the last block than the unit had to send
            return;
        }
        if (!placeUploadFile()) {
            run.RunResult = RunFailure::TransmitError;
            return;
        }
        reportSuccess();
        endTransfer();
        return;
    }
    // A reply counts only when it comes after its request. Bytes from before it (the rest of
    // the set-up, line noise) are no answer to it and go. After a whole Upload block nothing
    // is due until the next request: bytes that came meanwhile are replies nobody asked for.
    if (upload && run.Block > 0 && MSComm1->pendingCount() > 0) {
        unaskedReplies();
        return;
    }
    MSComm1->discardReceived();
    if (run.Block == 0 && !upload)
        message(QStringLiteral("Erasing the chip..."));
    if (run.Block == 2)
        message(upload ? QStringLiteral("Reading data from the unit...")
                       : QStringLiteral("Sending data to the unit..."));
    sendMessage(REQ_BLOCK);
    ++run.Block;
    if (run.Block >= 2)
        Q_EMIT q->Progress(run.Block, run.TotalBlock);
    advanceAddress();
    setLinkState(LinkPhase::AwaitingReply);
    if (run.Block == run.TotalBlock && run.FlashImage.Family == 2 && !upload)
        message(PleaseWaitText);
}

void SerialFlash::Private::advanceAddress() {
    if (run.AddressLow < 255) {
        ++run.AddressLow;
    } else {
        run.AddressLow = 0;
        ++run.AddressHigh;
    }
}

// An Upload succeeds only when every block has reached the disk and the new file has taken
// the target's place. Until then the target is as it was before the run.
bool SerialFlash::Private::placeUploadFile() {
    if (run.Method != Upload || !uploadFile.isOpen())
        return true;
    QString failure = QStringLiteral("incomplete file");
    const bool whole = uploadFile.size() == qint64(run.TotalBlock) * BlockSize;
    if (whole && uploadFile.commit(&failure))
        return true;
    if (tracing())
        trace(QStringLiteral("upload file not placed: ") + failure);
    if (whole)
        fileError = failure; // the file system refused the file
    uploadFile.discard();
    return false;
}

// RX_ACK in LinkState 4: the block was taken (Download) or its data follow (Upload).
bool SerialFlash::Private::blockDone(QByteArrayView chunk) {
    if (run.Method != Upload) {
        setLinkState(LinkPhase::ReadyForBlock);
        return false;
    }
    if (!startBlockData(chunk) || !takeWaitingBlockData())
        return false;
    if (BlockBuffer.size() < BlockSize) {
        awaitRestOfBlock(); // the rest arrives with the next reads
        return true;
    }
    finishUploadBlock();
    return false;
}

void SerialFlash::Private::finishUploadBlock() {
    if (run.Block == 1)
        run.FlashImage.Signature += signatureText(BlockBuffer.left(4));
    if (run.FlashImage.Signature.contains(QLatin1String("BC0DE1")) && run.Block == 256)
        BlockBuffer = serialAreaBlock();
    if (!uploadFile.write(BlockBuffer)) {
        fileError = uploadFile.errorText();
        run.RunResult = RunFailure::TransmitError;
    }
    setLinkState(LinkPhase::ReadyForBlock);
}

void SerialFlash::Private::reportSuccess() {
    tmrTiming.stop();
    run.Succeeded = true;
    const bool upload = run.Method == Upload;
    message(QStringLiteral(" "));
    message(upload ? UploadDoneText : ProgrammingDoneText);
    message(QStringLiteral(" "));
    message(QStringLiteral("Finish time: ") + clockText(QDateTime::currentDateTime()) +
            QStringLiteral("."));
    message(ElapsedPrefix + run.ElapsedText + QStringLiteral("."));
    message(QStringLiteral(" "));
    message(QStringLiteral("Now rebooting the unit..."));
}
