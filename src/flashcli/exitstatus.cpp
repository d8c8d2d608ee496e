// SPDX-License-Identifier: MIT
#include "flashcli/exitstatus.h"

#include "runner/batch.h"

namespace ExitStatus {

Code fromOutcome(FlashOutcome outcome) {
    return of(UnitOutcome::ofEngine(outcome, Operation::Download, true, QString()));
}

Code of(const UnitOutcome& outcome) {
    switch (outcome.kind) {
    case OutcomeKind::Succeeded:
        return Success;
    case OutcomeKind::Canceled:
        return Cancelled;
    case OutcomeKind::Failed:
        break;
    }
    switch (outcome.cause) {
    case FailureCause::NoResponse:
        return NoResponse;
    case FailureCause::NotCompatible:
        return NotCompatible;
    case FailureCause::NotReached:
        return NotReached;
    case FailureCause::Differences:
        return VerifyFailed;
    case FailureCause::None:
    case FailureCause::TransmitError:
    case FailureCause::TimedOut:
        break;
    }
    return TransmitError; // never a success for a failure
}

Code of(const Batch& batch) {
    const Batch::Failure failure = batch.firstFailure();
    return failure.port ? of(failure.result.outcome) : Success;
}

} // namespace ExitStatus
