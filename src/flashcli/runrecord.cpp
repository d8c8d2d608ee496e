// SPDX-License-Identifier: MIT
#include "flashcli/runrecord.h"

#include "activitylog/activitylog.h"
#include "engine/serialflash.h"
#include "imageinfo/binfileinfo.h"

#include <QFileInfo>

namespace {

// Rebuilds from engine messages the status line, display text and image summary that go into an
// activity log entry. follow() feeds message(), progress() and timing() from the engine; around a
// read-back the caller brackets the run with beginVerify() and endVerify(), which switch message()
// to a mode that leaves the display text alone. writeLog() copies the collected state, so it
// belongs after the run and after endVerify().
const QString CRLF = QStringLiteral("\r\n");
const QString WaitingText = QStringLiteral("Waiting for response from Multiplexer...");
const QString ProgrammingDone = QStringLiteral("Programming was completed successfully.");
const QString VerifyCanceledText = QStringLiteral("Verifying was canceled.");

} // namespace

RunRecord::RunRecord(FlashRequest::Command command, const QString& file)
    : m_upload(command == FlashRequest::Command::Upload)
    , m_file(QFileInfo(file).absoluteFilePath())
    , m_status(WaitingText) {
    // A download shows the image's information before the run; an upload only once its
    // file is complete.
    if (!m_upload)
        setSummary(m_file);
}

// The engine is the context object, so the connections end with it, but the handlers capture this
// record, which must therefore outlive the engine.
void RunRecord::follow(SerialFlash& engine) {
    QObject::connect(&engine, &SerialFlash::Message, &engine,
                     [this](const QString& text) { message(text); });
    QObject::connect(&engine, &SerialFlash::Progress, &engine,
                     [this](qint16 block, qint16 total) { progress(block, total); });
    QObject::connect(&engine, &SerialFlash::Timing, &engine,
                     [this](const QString& text) { timing(text); });
}

void RunRecord::setSummary(const QString& path) {
    // An unreadable image leaves the summary fields as they were.
    if (!GetBinFileInfo(path))
        return;
    // BinInfo is a global that the next read overwrites, so the values are copied at once. Types
    // below 5 show the last four digits of the checksum: "1A2B3C" is logged as "2B3C".
    m_checksum = BinInfo.ImageType >= 5 ? BinInfo.Checksum : BinInfo.ChecksumShort;
    m_version = BinInfo.Version;
    m_dateStamp = BinInfo.DateStamp;
    m_language = BinInfo.Language;
}

void RunRecord::message(const QString& text) {
    if (text == QLatin1String("Timeout."))
        m_status = text;
    // While a read-back runs, its messages stay out of the display text and the last message; they
    // serve to set flags that endVerify() can use.
    if (m_verifying) {
        if (text.contains(QLatin1String("canceled.")))
            m_verifyCanceled = true;
        if (text.contains(QLatin1String("successfully")))
            m_verifyReadDone = true;
        return;
    }
    if (text.contains(QLatin1String("Getting ready")) ||
        text.contains(QLatin1String("Please wait")) ||
        text.contains(QLatin1String("Transmitting")) || text.contains(QLatin1String("canceled.")) ||
        text.contains(QLatin1String("The software")))
        m_status = text;
    // Here an upload's file is complete, so its summary can be read.
    if (text.contains(QLatin1String("successfully"))) {
        if (m_upload)
            setSummary(m_file);
        m_status = text;
    }
    if (!text.trimmed().isEmpty())
        m_lastMessage = text;
    m_display += text + CRLF;
}

void RunRecord::progress(int block, int total) {
    // Block 0 leaves the status alone, so the waiting text or the latest message stays in place.
    if (block == 0)
        return;
    // With block 3 of 64 a download shows "Sending block 3 of 64 blocks", and its read-back shows
    // "Verifying block 3 of 64 blocks".
    const QString action = m_upload      ? QStringLiteral("Reading block ")
                           : m_verifying ? QStringLiteral("Verifying block ")
                                         : QStringLiteral("Sending block ");
    m_status = action + QString::number(block) + QStringLiteral(" of ") + QString::number(total) +
               QStringLiteral(" blocks");
}

void RunRecord::timing(const QString& text) {
    m_timing = text;
}

void RunRecord::beginVerify() {
    m_verifying = true;
    // Stays set after endVerify(), unlike m_verifying, so that writeLog() can still tell that a
    // verification was begun, even one that was canceled.
    m_verifyDone = true;
    m_verifyReadDone = false;
    m_verifyCanceled = false;
    m_status = QStringLiteral("Waiting...");
    m_display += QStringLiteral(" ") + CRLF +
                 QStringLiteral("Please power off, then power on the unit. Waiting...") + CRLF;
}

void RunRecord::verifyCompared(const QString& result) {
    m_verifyResult = result;
    m_display += result + CRLF;
}

void RunRecord::verifyCanceled() {
    m_verifyCanceled = true;
}

void RunRecord::endVerify() {
    // The flag may come from verifyCanceled() or from an engine message. It takes precedence over
    // a comparison result already stored.
    if (m_verifyCanceled) {
        m_verifyResult = VerifyCanceledText;
        m_display += m_verifyResult + CRLF;
    }
    m_verifying = false;
    // A read-back follows a successful programming, so the status returns to that success whatever
    // the verification gave; its result is kept apart in m_verifyResult.
    m_status = ProgrammingDone;
}

QString RunRecord::statusText() const {
    // A run that ended before the unit answered leaves the engine's reason in the status line.
    if (m_status == WaitingText && !m_lastMessage.isEmpty())
        return m_lastMessage;
    return m_status;
}

void RunRecord::writeLog(const QString& portLabel) const {
    ActivityLogEntry entry;
    entry.displayText = m_display;
    entry.statusText = statusText();
    entry.timingText = m_timing;
    entry.checksum = m_checksum;
    entry.version = m_version;
    entry.dateStamp = m_dateStamp;
    entry.language = m_language;
    entry.operationFile = m_file;
    entry.operationMode = m_upload ? ActivityLogEntry::UploadMode : ActivityLogEntry::DownloadMode;
    entry.verifying = m_verifyDone;
    entry.verifyResult = m_verifyResult;
    entry.port = portLabel;
    WriteActivityLog(entry);
}
