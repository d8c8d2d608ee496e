// SPDX-License-Identifier: MIT
#include "flashcli/exitstatus.h"

namespace ExitStatus {

Code fromOutcome(FlashOutcome outcome) {
    return of(unitOutcomeOf(outcome));
}

Code of(UnitOutcome outcome) {
    switch (outcome) {
    case UnitOutcome::Success:
        return Success;
    case UnitOutcome::NoResponse:
        return NoResponse;
    case UnitOutcome::TransmitError:
    case UnitOutcome::TimedOut:
        return TransmitError;
    case UnitOutcome::NotCompatible:
        return NotCompatible;
    case UnitOutcome::Cancelled:
        return Cancelled;
    case UnitOutcome::NotReached:
        return NotReached;
    case UnitOutcome::VerifyFailed:
        return VerifyFailed;
    }
    return TransmitError;
}

} // namespace ExitStatus
