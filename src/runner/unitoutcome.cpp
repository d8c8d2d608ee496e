// SPDX-License-Identifier: MIT
#include "runner/unitoutcome.h"

UnitOutcome UnitOutcome::success(RunStage stage, const QString& text) {
    return UnitOutcome{OutcomeKind::Succeeded, stage, FailureCause::None, text};
}

UnitOutcome UnitOutcome::failure(RunStage stage, FailureCause cause, const QString& text) {
    return UnitOutcome{OutcomeKind::Failed, stage, cause, text};
}

UnitOutcome UnitOutcome::cancel(RunStage stage, const QString& text) {
    return UnitOutcome{OutcomeKind::Canceled, stage, FailureCause::None, text};
}

UnitOutcome UnitOutcome::ofEngine(FlashOutcome outcome, Operation operation, bool transferBegan,
                                  const QString& text) {
    const RunStage transfer =
        operation == Operation::Upload ? RunStage::Upload : RunStage::Programming;
    const RunStage reached = transferBegan ? transfer : RunStage::Contact;
    switch (outcome) {
    case FlashOutcome::Success:
        return success(transfer, text);
    case FlashOutcome::Cancelled:
        return cancel(reached, text);
    case FlashOutcome::NotReached:
        return failure(RunStage::Contact, FailureCause::NotReached, text);
    case FlashOutcome::NoResponse:
        return failure(RunStage::Contact, FailureCause::NoResponse, text);
    case FlashOutcome::NotCompatible:
        return failure(RunStage::Contact, FailureCause::NotCompatible, text);
    case FlashOutcome::TimedOut:
        return failure(reached, FailureCause::TimedOut, text);
    case FlashOutcome::TransmitError:
        break;
    }
    // Never a success for a value this code does not know.
    return failure(reached, FailureCause::TransmitError, text);
}

QString outcomeText(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Succeeded:
        return QStringLiteral("Succeeded");
    case OutcomeKind::Canceled:
        return QStringLiteral("Canceled");
    case OutcomeKind::Failed:
        break;
    }
    return QStringLiteral("Failed");
}

QString outcomeName(OutcomeKind kind) {
    return outcomeText(kind).toLower();
}

QString stageName(RunStage stage) {
    switch (stage) {
    case RunStage::Contact:
        return QStringLiteral("contact");
    case RunStage::Programming:
        return QStringLiteral("programming");
    case RunStage::Verification:
        return QStringLiteral("verification");
    case RunStage::Upload:
        return QStringLiteral("upload");
    }
    return QString();
}

QString readBackFailureText(const QString& reason) {
    const QString shown =
        reason.trimmed().isEmpty() ? QStringLiteral("The unit could not be read back.") : reason;
    return QStringLiteral("Verifying error: ") + shown;
}

void BatchCounts::add(const UnitOutcome& outcome) {
    switch (outcome.kind) {
    case OutcomeKind::Succeeded:
        ++passed;
        return;
    case OutcomeKind::Canceled:
        ++canceled;
        return;
    case OutcomeKind::Failed:
        ++failed;
        return;
    }
}

BatchCounts& BatchCounts::operator+=(const BatchCounts& other) {
    passed += other.passed;
    failed += other.failed;
    canceled += other.canceled;
    running += other.running;
    waiting += other.waiting;
    return *this;
}

QString countsText(const BatchCounts& counts) {
    QString text = QStringLiteral("%1 passed, %2 failed").arg(counts.passed).arg(counts.failed);
    if (counts.canceled > 0)
        text += QStringLiteral(", %1 canceled").arg(counts.canceled);
    return text;
}

QString unitsText(int count) {
    return count == 1 ? QStringLiteral("1 unit") : QStringLiteral("%1 units").arg(count);
}

QString succeededText(const BatchCounts& counts) {
    QString text =
        QStringLiteral("%1 of %2 units succeeded").arg(counts.passed).arg(counts.finished());
    if (counts.canceled > 0)
        text += QStringLiteral(", %1 canceled").arg(counts.canceled);
    return text + QLatin1Char('.');
}
