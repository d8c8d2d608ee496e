// SPDX-License-Identifier: MIT
#include "runner/runstatus.h"

#include "engine/flashmessages.h"

namespace {

// The text without its last character (the full stop of an engine message).
QString withoutLast(const QString& text) {
    // The last character goes whatever it is: "Timeout." becomes "Timeout". For an empty text
    // left(-1) returns the whole string, which is still empty.
    return text.left(text.size() - 1);
}

bool has(const QString& text, const char* part) {
    return text.contains(QLatin1String(part));
}

} // namespace

// Also serves as a marker: finish() and RunRecord::statusText() compare the status line with it to
// find a run whose unit never answered.
const QString RunStatus::WaitingText = QStringLiteral("Waiting for response from Multiplexer...");
const QString RunStatus::VerifyWaitingText = QStringLiteral("Waiting...");

RunStatus::RunStatus(Operation operation, const QString& file)
    : m_operation(operation) {
    setFile(file);
}

void RunStatus::setFile(const QString& file) {
    if (file == m_file)
        return;
    m_file = file;
    // "/tmp/image.bin" has its last slash at index 4, so mid(5) gives "image.bin"; a name without
    // a slash is taken whole.
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    m_fileName = slash < 0 ? file : file.mid(slash + 1);
}

void RunStatus::setStatus(const QString& text, Effects* effects) {
    m_status = text;
    // A fixed text ends the block count; otherwise status() would go on building the block line
    // and hide the new text.
    m_countingBlocks = false;
    *effects |= StatusChanged;
}

void RunStatus::setTitle(const QString& suffix, Effects* effects) {
    m_title = suffix;
    *effects |= TitleChanged;
}

QString RunStatus::status() const {
    if (!m_countingBlocks)
        return m_status;
    // Upload is tested first, so m_verifying changes the wording of a Download only.
    const QString action = m_operation == Operation::Upload ? QStringLiteral("Reading block ")
                           : m_verifying                    ? QStringLiteral("Verifying block ")
                                                            : QStringLiteral("Sending block ");
    return action + QString::number(m_block) + QStringLiteral(" of ") + QString::number(m_total) +
           QStringLiteral(" blocks");
}

RunStatus::Effects RunStatus::begin() {
    Effects effects;
    setStatus(WaitingText, &effects);
    m_blinking = true;
    m_barLook = BarLook::Blank;
    m_barValue = 0;
    m_verifying = false;
    m_transferBegan = false;
    m_lastMessage.clear();
    m_verifyReadFailure.clear();
    m_verifyCanceled = false;
    m_outcome = UnitOutcome();
    m_finished = false;
    return effects | BarLookChanged | BarValueChanged;
}

// The tests below are separate, not a chain: a line that holds several of the phrases passes
// through each matching branch, and the last one to set a value wins.
RunStatus::Effects RunStatus::message(const QString& text) {
    Effects effects;
    // Compared as a whole line, while the other phrases are searched for within the text. It
    // stands before the read-back branch, so a read-back that times out shows it too.
    if (text == FlashMessages::TimeoutText) {
        m_blinking = false;
        effects |= BlinkStopped;
        setStatus(text, &effects);
        setTitle(QStringLiteral(" - Timeout"), &effects);
    }
    // A read-back's lines end here. They must not reach the branches below, which would replace
    // the title and m_lastMessage with the texts of a second engine run.
    if (m_verifying) {
        if (has(text, "Getting ready"))
            effects |= ReadBackContact;
        if (has(text, "canceled."))
            m_verifyCanceled = true;
        // Each line that is neither blank nor a success overwrites the one before, even "Getting
        // ready", so what remains is the last such line. A cancel is kept here as well as in
        // m_verifyCanceled.
        if (!has(text, "successfully") && !text.trimmed().isEmpty())
            m_verifyReadFailure = text;
        return effects;
    }
    if (has(text, "Getting ready")) {
        m_blinking = false;
        effects |= BlinkStopped;
        setStatus(text, &effects);
        setTitle((m_operation == Operation::Upload ? QStringLiteral(" - Uploading ")
                                                   : QStringLiteral(" - Programming ")) +
                     m_fileName + QStringLiteral("..."),
                 &effects);
    }
    if (has(text, "Please wait")) {
        setStatus(text, &effects);
        m_barCaption = BarCaption::PleaseWait;
        m_barValue = 100;
        effects |= BarCaptionChanged;
    }
    if (has(text, "successfully")) {
        if (m_operation == Operation::Upload)
            effects |= UploadStored;
        setTitle(QStringLiteral(" - ") + withoutLast(text), &effects);
        setStatus(text, &effects);
        m_barCaption = BarCaption::Percentage;
        m_barValue = 100;
        effects |= BarCaptionChanged;
    }
    if (has(text, "Transmitting") || has(text, "canceled.") || has(text, "The software")) {
        setTitle(QStringLiteral(" - ") + withoutLast(text), &effects);
        setStatus(text, &effects);
        // The bar's value and caption stay as they were; only its look goes blank, until a
        // progress event with block 0 draws it again.
        m_barLook = BarLook::Blank;
        effects |= BarLookChanged;
    }
    // Kept for finish(), which shows it when the unit never answered.
    if (!text.trimmed().isEmpty())
        m_lastMessage = text;
    return effects;
}

RunStatus::Effects RunStatus::progress(int block, int total) {
    // Block 0 announces a transfer and goes on to set up the bar below; other numbers are blocks
    // counted within it.
    if (block != 0) {
        // A total of 0 would divide by zero, so the last percentage is kept then. The division
        // drops the fraction: block 5 of 256 gives 500 / 256 = 1.
        if (total > 0)
            m_percent = block * 100 / total;
        m_barValue = m_percent;
        // The text is built when it is asked for: most followers of a run never ask.
        m_status.clear();
        // Set directly and not through setStatus(), which would switch the counting off again.
        m_block = block;
        m_total = total;
        m_countingBlocks = true;
        return StatusChanged | BarValueChanged;
    }
    if (!m_verifying)
        m_transferBegan = true;
    m_barLook = BarLook::Drawn;
    m_barCaption = BarCaption::Percentage;
    m_barValue = 0;
    return BarLookChanged | BarCaptionChanged | ContactMade;
}

void RunStatus::timing(const QString& text) {
    m_timing = text;
    m_timingShown = true;
    m_timingElapsed = text.startsWith(FlashMessages::ElapsedPrefix);
}

RunStatus::Effects RunStatus::beginVerify() {
    Effects effects;
    m_verifying = true;
    m_verifyReadFailure.clear();
    m_verifyCanceled = false;
    setStatus(VerifyWaitingText, &effects);
    return effects;
}

// m_verifying stays set, as the comparison still belongs to the read-back; endVerify() clears it.
RunStatus::Effects RunStatus::comparing() {
    Effects effects;
    setStatus(FlashMessages::PleaseWaitText, &effects);
    m_barCaption = BarCaption::PleaseWait;
    m_barValue = 100;
    return effects | BarCaptionChanged;
}

RunStatus::Effects RunStatus::endVerify(const QString& failure) {
    Effects effects;
    m_verifying = false;
    // The early return leaves the caption and value from comparing() or the last progress event in
    // place.
    if (!failure.isEmpty()) {
        setTitle(QStringLiteral(" - ") + withoutLast(failure), &effects);
        setStatus(failure, &effects);
        m_barLook = BarLook::Blank;
        return effects | BarLookChanged;
    }
    // A canceled read-back also comes here when RunRecord closes it, with an empty failure: the
    // programming itself had succeeded.
    setTitle(QStringLiteral(" - ") + withoutLast(FlashMessages::ProgrammingDoneText), &effects);
    setStatus(FlashMessages::ProgrammingDoneText, &effects);
    m_barCaption = BarCaption::Full;
    m_barValue = 100;
    return effects | BarCaptionChanged;
}

RunStatus::Effects RunStatus::finish(const UnitOutcome& outcome) {
    Effects effects = BlinkStopped;
    // Must run before m_countingBlocks is cleared below. Without any engine line the waiting text
    // stays.
    if (!m_countingBlocks && m_status == WaitingText && !m_lastMessage.isEmpty())
        setStatus(m_lastMessage, &effects);
    m_blinking = false;
    m_timingShown = false;
    m_countingBlocks = false;
    m_outcome = outcome;
    m_finished = true;
    return effects;
}
