// SPDX-License-Identifier: MIT
#include "runner/unitrun.h"

#include "engine/serialflash.h"
#include "imageinfo/verification.h"
#include "platform/apppaths.h"
#include "platform/readinesshub.h"
#include "platform/serialline.h"
#include "platform/seriallinefactory.h"

#include <QFileInfo>

#include <algorithm>

UnitRun::UnitRun(const UnitPort& port, const RunPlan& plan, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_plan(plan)
    , m_engine(std::make_unique<SerialFlash>()) {
    setPort(port);
    setPlan(plan);
    SerialFlash& engine = *m_engine;
    engine.setLineFactory([this](const QString& device, QObject* owner) {
        std::unique_ptr<SerialLine> line = makeSerialLine(device, owner, m_hub);
        watchLine(line.get());
        return line;
    });
    connect(&engine, &SerialFlash::Message, this, &UnitRun::onMessage);
    connect(&engine, &SerialFlash::Progress, this,
            [this](qint16 block, qint16 total) { onProgress(block, total); });
    connect(&engine, &SerialFlash::Timing, this, &UnitRun::onTiming);
    connect(&engine, &SerialFlash::WaitingForUnit, this, &UnitRun::waitingForUnit);
    connect(&engine, &SerialFlash::UnitAnswered, this, [this] {
        if (m_phase == Phase::Running)
            m_answered = true;
        Q_EMIT unitAnswered();
    });
    connect(&engine, &SerialFlash::RunFinished, this, [this](FlashOutcome outcome) {
        // The read-back's end belongs to the verification, which tells it.
        if (m_phase == Phase::Running)
            programmed(outcome);
    });
}

UnitRun::~UnitRun() {
    // The verification refers to the engine: it goes first.
    m_verification.reset();
}

qint64 UnitRun::elapsedMs() const {
    if (m_phase == Phase::Done)
        return m_result.elapsedMs;
    return m_clock.isValid() ? m_clock.elapsed() : 0;
}

void UnitRun::setPort(const UnitPort& port) {
    if (isRunning())
        return;
    m_port = port;
    m_engine->setCommPort(quint8(port.number));
    m_engine->setDevice(port.deviceNamed ? port.device : QString());
}

void UnitRun::setPlan(const RunPlan& plan) {
    if (isRunning())
        return;
    m_plan = plan;
    m_plan.file = QFileInfo(plan.file).absoluteFilePath();
    m_engine->setBaudRate(plan.baud);
    m_engine->setTimeouts(plan.timeouts);
    m_engine->setDebugEnabled(plan.trace);
}

const Verification::Result* UnitRun::verification() const {
    return m_verification ? &m_verification->result() : nullptr;
}

void UnitRun::setReadinessHub(ReadinessHub* hub) {
    m_hub = hub;
}

void UnitRun::start() {
    if (isRunning())
        return;
    m_record = std::make_unique<RunRecord>(m_plan.operation, m_plan.file);
    m_verification.reset();
    m_result = UnitResult();
    m_cancelled = false;
    m_answered = false;
    m_transferBegan = false;
    m_verifyPending = false;
    m_lastText.clear();
    m_clock.start();
    m_result.startedAt = QDateTime::currentDateTimeUtc();
    setPhase(Phase::Running);
    m_engine->setFileName(m_plan.file);
    if (m_plan.operation == Operation::Upload)
        m_engine->setUploadBlock(qint16(m_plan.uploadBlocks));
    m_engine->start(m_plan.operation == Operation::Upload ? SerialFlash::Upload
                                                          : SerialFlash::Download);
}

void UnitRun::cancel() {
    if (!isRunning())
        return;
    m_cancelled = true;
    if (m_verifyPending) {
        m_verifyPending = false;
        canceledBeforeReadBack();
        return;
    }
    if (m_engine->isRunning())
        m_engine->Execute(SerialFlash::CancelRequest);
}

void UnitRun::answerVerify(bool verify) {
    if (!m_verifyPending)
        return;
    m_verifyPending = false;
    if (verify) {
        startVerify();
        return;
    }
    // Declined: the run ends as the programming it was.
    const UnitOutcome programming = UnitOutcome::ofEngine(FlashOutcome::Success, m_plan.operation,
                                                          m_transferBegan, m_record->statusText());
    m_record->finish(programming);
    done(programming);
}

bool UnitRun::linesClosing() const {
    return std::any_of(m_lines.cbegin(), m_lines.cend(),
                       [](const QPointer<SerialLine>& line) { return line && line->isClosing(); });
}

void UnitRun::cutLines() {
    // A copy: a cut may end in closingFinished, whose handler may look at the list.
    const QList<QPointer<SerialLine>> lines = m_lines;
    for (const QPointer<SerialLine>& line : lines) {
        if (line)
            line->cutClosing();
    }
}

void UnitRun::watchLine(SerialLine* line) {
    m_lines.removeAll(QPointer<SerialLine>());
    m_lines.append(line);
    connect(line, &SerialLine::closingFinished, this, [this] {
        if (!linesClosing())
            Q_EMIT linesClosed();
    });
}

// The engine's events are passed on also when no run of this unit is going on (a front end
// may feed its engine directly); only a run keeps a record of them.
void UnitRun::onMessage(const QString& text) {
    if (!text.trimmed().isEmpty())
        m_lastText = text;
    if (m_record)
        m_record->message(text);
    Q_EMIT message(text);
}

void UnitRun::onProgress(int block, int total) {
    if (m_phase == Phase::Running)
        m_transferBegan = true;
    if (m_record)
        m_record->progress(block, total);
    Q_EMIT progress(block, total);
}

void UnitRun::onTiming(const QString& text) {
    if (m_record)
        m_record->timing(text);
    Q_EMIT timing(text);
}

void UnitRun::programmed(FlashOutcome outcome) {
    m_result.lostReason = m_engine->lineLostReason();
    // What the unit told of itself; a read-back runs the engine again and starts afresh.
    m_result.unitId = m_engine->unitId();
    m_result.lineSpeed = m_engine->lineSpeed();
    const UnitOutcome result =
        UnitOutcome::ofEngine(outcome, m_plan.operation, m_transferBegan, m_record->statusText());
    if (m_plan.operation != Operation::Download || !m_plan.verify || !result.succeeded()) {
        m_record->finish(result);
        done(result);
        return;
    }
    if (m_plan.offerVerify && !m_cancelled) {
        m_verifyPending = true;
        Q_EMIT verifyOffered();
        return;
    }
    if (m_plan.offerVerify) {
        // A run cancelled before its read-back was offered is a programming without one.
        m_record->finish(result);
        done(result);
        return;
    }
    if (m_cancelled) {
        canceledBeforeReadBack();
        return;
    }
    startVerify();
}

// Cancelled before its read-back could begin: nothing was verified.
void UnitRun::canceledBeforeReadBack() {
    m_record->beginVerify();
    m_record->verifyCanceled();
    m_record->endVerify();
    Q_EMIT message(Verification::CanceledText);
    const UnitOutcome canceled =
        UnitOutcome::cancel(RunStage::Verification, Verification::CanceledText);
    m_record->finish(canceled);
    done(canceled);
}

void UnitRun::startVerify() {
    setPhase(Phase::Verifying);
    m_record->beginVerify();
    m_lastText.clear();
    Q_EMIT message(QStringLiteral(" "));
    Q_EMIT message(Verification::PowerCycleText);
    // A file of its own for every unit, named so that the clean-up at a later start knows it
    // for this process's leftover.
    const QString readBack =
        !m_plan.readBackFile.isEmpty()
            ? m_plan.readBackFile
            : AppPaths::temporaryPathFor(AppPaths::programFolder() +
                                         QStringLiteral("/Verify-%1.tmp").arg(m_port.label));
    m_verification = std::make_unique<Verification::Run>(*m_engine, m_plan.file, readBack);
    m_verification->setBeforeCompare([this] { Q_EMIT comparing(); });
    connect(m_verification.get(), &Verification::Run::finished, this,
            [this](const Verification::Result& result) { verified(result); });
    m_verification->start();
}

// The read-back is over and, when it succeeded, compared with the image.
void UnitRun::verified(const Verification::Result& result) {
    if (m_result.lostReason.isEmpty())
        m_result.lostReason = m_engine->lineLostReason();
    UnitOutcome outcome;
    if (result.compared) {
        m_record->verifyCompared(result.text, result.verified);
        outcome = result.verified ? UnitOutcome::success(RunStage::Verification, result.text)
                                  : UnitOutcome::failure(RunStage::Verification,
                                                         FailureCause::Differences, result.text);
    } else if (result.readBack == FlashOutcome::Cancelled) {
        m_record->verifyCanceled();
        outcome = UnitOutcome::cancel(RunStage::Verification, Verification::CanceledText);
    } else if (!result.fileError.isEmpty()) {
        // The read-back file could not be written: a fault of this computer's own, not of the
        // line or the unit, and nothing could be compared. The verification fails for that.
        m_record->verifyFailed(result.text);
        outcome =
            UnitOutcome::failure(RunStage::Verification, FailureCause::Differences, result.text);
    } else {
        // The read-back broke off: the verification failed, for the read-back's own reason,
        // and with its cause (a unit that did not answer, a transmitting error...).
        const QString text = readBackFailureText(m_lastText);
        m_record->verifyFailed(text);
        const UnitOutcome readBack =
            UnitOutcome::ofEngine(result.readBack, Operation::Upload, true, text);
        outcome = UnitOutcome::failure(RunStage::Verification, readBack.cause, text);
    }
    m_record->endVerify();
    m_result.verified = result.verified;
    Q_EMIT message(outcome.text);
    m_record->finish(outcome);
    done(outcome);
}

void UnitRun::done(const UnitOutcome& outcome) {
    m_result.outcome = outcome;
    m_result.answered = m_answered;
    m_result.elapsedMs = m_clock.elapsed();
    m_result.finishedAt = QDateTime::currentDateTimeUtc();
    // Why the line was lost: the engine ends such a run with "Transmitting error." alone.
    if (!m_result.lostReason.isEmpty()) {
        m_record->lineLost(m_result.lostReason);
        Q_EMIT message(m_result.lostReason);
    }
    if (m_plan.writeLog)
        m_result.logNotWritten = m_record->writeLog(m_port.label).notWrittenText();
    setPhase(Phase::Done);
    Q_EMIT finished(m_result);
}

void UnitRun::setPhase(Phase phase) {
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged(phase);
}
