// SPDX-License-Identifier: MIT
#include "flashcli/exitstatus.h"

namespace ExitStatus {

Code fromOutcome(FlashOutcome outcome) {
    switch (outcome) {
    case FlashOutcome::Success:
        return Success;
    case FlashOutcome::NoResponse:
        return NoResponse;
    case FlashOutcome::TransmitError:
    case FlashOutcome::TimedOut:
        return TransmitError;
    case FlashOutcome::NotCompatible:
        return NotCompatible;
    case FlashOutcome::Cancelled:
        return Cancelled;
    case FlashOutcome::NotReached:
        return NotReached;
    }
    return TransmitError; // never Success for a value this code does not know
}

} // namespace ExitStatus
