#include "engine/flashmessages.h"
#include "engine/serialflash_p.h"
#include "platform/serialport.h"

using namespace FlashMessages;

// One turn in LinkState 3: send the next block or request, or finish the transfer.
void SerialFlash::Private::blockStep() {
    if (run.Block >= run.TotalBlock) {
        if (!uploadFileComplete()) {
            run.RunResult = RunFailure::TransmitError;
            return;
        }
        reportSuccess();
        endTransfer();
        return;
    }
    const bool upload = run.Method == Upload;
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

// An Upload succeeds only when every block written has reached the disk.
bool SerialFlash::Private::uploadFileComplete() {
    if (run.Method != Upload || !ImageFile.isOpen())
        return true;
    return ImageFile.flush() && ImageFile.size() == qint64(run.TotalBlock) * BlockSize;
}

// RX_ACK in LinkState 4: the block was taken (Download) or its data follow (Upload).
bool SerialFlash::Private::blockDone(const QByteArray& chunk) {
    if (run.Method != Upload) {
        setLinkState(LinkPhase::ReadyForBlock);
        return false;
    }
    startBlockData(chunk);
    takeWaitingBlockData();
    if (BlockBuffer.size() < BlockSize) {
        assembling = true; // the rest arrives with the next reads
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
    if (ImageFile.write(BlockBuffer) != BlockSize)
        run.RunResult = RunFailure::TransmitError;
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
