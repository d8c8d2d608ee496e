// SPDX-License-Identifier: MIT
#include "runner/runrecord.h"

#include "activitylog/activitylog.h"
#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "imageinfo/binfileinfo.h"
#include "imageinfo/shownchecksum.h"
#include "imageinfo/verification.h"

#include <QFileInfo>

namespace {

// Feeds one run's engine events into a RunStatus and gathers beside it the display text, the
// image's summary and the result of the read-back. The constructor begins the status, follow()
// hooks up the engine, and the calls about a read-back belong between beginVerify() and
// endVerify(). writeLog() only copies what has been gathered by then into an entry, so it belongs
// after finish().
const QString CRLF = QStringLiteral("\r\n");

} // namespace

RunRecord::RunRecord(Operation operation, const QString& file)
    : m_operation(operation)
    , m_file(QFileInfo(file).absoluteFilePath())
    , m_status(operation, m_file) {
    m_status.begin();
    // A download shows the image's information before the run; an upload only once its
    // file is complete.
    if (m_operation == Operation::Download)
        setSummary(m_file);
}

void RunRecord::follow(SerialFlash& engine) {
    // The engine is also the context object, so the connections end with it. The lambdas hold
    // `this`, so the record has to stay alive while the engine can still emit.
    QObject::connect(&engine, &SerialFlash::Message, &engine,
                     [this](const QString& text) { message(text); });
    QObject::connect(&engine, &SerialFlash::Progress, &engine,
                     [this](qint16 block, qint16 total) { progress(block, total); });
    QObject::connect(&engine, &SerialFlash::Timing, &engine,
                     [this](const QString& text) { timing(text); });
}

void RunRecord::setSummary(const QString& path) {
    BinFileInfo info;
    // A file that cannot be read leaves the summary values as they were, empty if none were read
    // before.
    if (!ReadBinFileInfo(path, &info))
        return;
    m_checksum = shownChecksum(info);
    m_version = info.Version;
    m_dateStamp = info.DateStamp;
    m_language = info.Language;
}

void RunRecord::message(const QString& text) {
    const bool verifying = m_status.verifying();
    // UploadStored comes only from a success line outside a read-back.
    if (m_status.message(text).testFlag(RunStatus::UploadStored))
        setSummary(m_file);
    // The engine's lines of a read-back are not shown.
    if (!verifying)
        m_display += text + CRLF;
}

void RunRecord::progress(int block, int total) {
    m_status.progress(block, total);
}

void RunRecord::timing(const QString& text) {
    m_status.timing(text);
}

void RunRecord::displayLine(const QString& text) {
    m_display += text + CRLF;
}

void RunRecord::beginVerify() {
    // Stays true after endVerify(), unlike m_status.verifying(), so that the log entry can still
    // tell that a read-back was begun.
    m_verifyAccepted = true;
    m_verifyCanceled = false;
    m_verifyFailure.clear();
    m_status.beginVerify();
    m_display += QStringLiteral(" ") + CRLF + Verification::PowerCycleText + CRLF;
}

void RunRecord::verifyCompared(const QString& result, bool verified) {
    m_verifyResult = result;
    // Only a failed comparison is kept here: an empty m_verifyFailure is what endVerify() takes as
    // no failure.
    if (!verified)
        m_verifyFailure = result;
    m_display += result + CRLF;
}

void RunRecord::verifyFailed(const QString& text) {
    m_verifyResult = text;
    m_verifyFailure = text;
    m_display += text + CRLF;
}

void RunRecord::verifyCanceled() {
    m_verifyCanceled = true;
}

void RunRecord::endVerify() {
    // A failure outranks a cancel. The cancel may come from the front end or from the engine's own
    // line; either way m_verifyFailure stays empty, so the status goes back to the programming's
    // success.
    if (m_verifyFailure.isEmpty() && (m_verifyCanceled || m_status.verifyCanceled())) {
        m_verifyResult = Verification::CanceledText;
        m_display += m_verifyResult + CRLF;
    }
    m_status.endVerify(m_verifyFailure);
}

void RunRecord::finish(const UnitOutcome& outcome) {
    m_status.finish(outcome);
}

// RunStatus::finish() makes the same replacement in the status itself, so the test here matters
// when the text is asked for before finish().
QString RunRecord::statusText() const {
    // A run that ended before the unit answered leaves the engine's reason in the status line.
    if (m_status.status() == RunStatus::WaitingText && !m_status.lastMessage().isEmpty())
        return m_status.lastMessage();
    return m_status.status();
}

ActivityLogWrite RunRecord::writeLog(const QString& portLabel) const {
    ActivityLogEntry entry;
    entry.displayText = m_display;
    entry.statusText = statusText();
    entry.timingText = m_status.timingText();
    entry.checksum = m_checksum;
    entry.version = m_version;
    entry.dateStamp = m_dateStamp;
    entry.language = m_language;
    entry.operationFile = m_file;
    entry.operationMode = m_operation == Operation::Upload ? ActivityLogEntry::UploadMode
                                                           : ActivityLogEntry::DownloadMode;
    entry.verifying = m_verifyAccepted;
    entry.verifyResult = m_verifyResult;
    entry.port = portLabel;
    entry.lineLost = m_lineLost;
    return WriteActivityLog(entry);
}
