#include "flashcli/runrecord.h"

#include "activitylog/activitylog.h"
#include "engine/serialflash.h"
#include "imageinfo/binfileinfo.h"

#include <QFileInfo>

namespace {

const QString CRLF = QStringLiteral("\r\n");
const QString WaitingText = QStringLiteral("Waiting for response from Multiplexer...");
const QString ProgrammingDone = QStringLiteral("Programming was completed successfully.");
const QString VerifyCanceledText = QStringLiteral("Verifying was canceled.");

} // namespace

RunRecord::RunRecord(FlashRequest::Command command, const QString& file)
    : upload_(command == FlashRequest::Command::Upload)
    , file_(QFileInfo(file).absoluteFilePath())
    , status_(WaitingText) {
    // A download shows the image's information before the run; an upload only once its
    // file is complete.
    if (!upload_)
        setSummary(file_);
}

void RunRecord::follow(SerialFlash& engine) {
    QObject::connect(&engine, &SerialFlash::Message, &engine,
                     [this](const QString& text) { message(text); });
    QObject::connect(&engine, &SerialFlash::Progress, &engine,
                     [this](qint16 block, qint16 total) { progress(block, total); });
    QObject::connect(&engine, &SerialFlash::Timing, &engine,
                     [this](const QString& text) { timing(text); });
}

void RunRecord::setSummary(const QString& path) {
    if (!GetBinFileInfo(path))
        return;
    checksum_ = BinInfo.ImageType >= 5 ? BinInfo.Checksum : BinInfo.ChecksumShort;
    version_ = BinInfo.Version;
    dateStamp_ = BinInfo.DateStamp;
    language_ = BinInfo.Language;
}

void RunRecord::message(const QString& text) {
    if (text == QLatin1String("Timeout."))
        status_ = text;
    if (verifying_) {
        if (text.contains(QLatin1String("canceled.")))
            verifyCanceled_ = true;
        if (text.contains(QLatin1String("successfully")))
            verifyReadDone_ = true;
        return;
    }
    if (text.contains(QLatin1String("Getting ready")) ||
        text.contains(QLatin1String("Please wait")) ||
        text.contains(QLatin1String("Transmitting")) || text.contains(QLatin1String("canceled.")) ||
        text.contains(QLatin1String("The software")))
        status_ = text;
    if (text.contains(QLatin1String("successfully"))) {
        if (upload_)
            setSummary(file_);
        status_ = text;
    }
    if (!text.trimmed().isEmpty())
        lastMessage_ = text;
    display_ += text + CRLF;
}

void RunRecord::progress(int block, int total) {
    if (block == 0)
        return;
    const QString action = upload_      ? QStringLiteral("Reading block ")
                           : verifying_ ? QStringLiteral("Verifying block ")
                                        : QStringLiteral("Sending block ");
    status_ = action + QString::number(block) + QStringLiteral(" of ") + QString::number(total) +
              QStringLiteral(" blocks");
}

void RunRecord::timing(const QString& text) {
    timing_ = text;
}

void RunRecord::beginVerify() {
    verifying_ = true;
    verifyDone_ = true;
    verifyReadDone_ = false;
    verifyCanceled_ = false;
    status_ = QStringLiteral("Waiting...");
    display_ += QStringLiteral(" ") + CRLF +
                QStringLiteral("Please power off, then power on the unit. Waiting...") + CRLF;
}

void RunRecord::verifyCompared(const QString& result) {
    verifyResult_ = result;
    display_ += result + CRLF;
}

void RunRecord::verifyCanceled() {
    verifyCanceled_ = true;
}

void RunRecord::endVerify() {
    if (verifyCanceled_) {
        verifyResult_ = VerifyCanceledText;
        display_ += verifyResult_ + CRLF;
    }
    verifying_ = false;
    status_ = ProgrammingDone;
}

QString RunRecord::statusText() const {
    // A run that ended before the unit answered leaves the engine's reason in the status line.
    if (status_ == WaitingText && !lastMessage_.isEmpty())
        return lastMessage_;
    return status_;
}

void RunRecord::writeLog(const QString& portLabel) const {
    ActivityLogEntry entry;
    entry.displayText = display_;
    entry.statusText = statusText();
    entry.timingText = timing_;
    entry.checksum = checksum_;
    entry.version = version_;
    entry.dateStamp = dateStamp_;
    entry.language = language_;
    entry.operationFile = file_;
    entry.operationMode = upload_ ? 1 : 2;
    entry.verifying = verifyDone_;
    entry.verifyResult = verifyResult_;
    entry.port = portLabel;
    WriteActivityLog(entry);
}
