// SPDX-License-Identifier: MIT
#pragma once

#include "engine/flashoutcome.h"
#include "runner/runplan.h"

class Batch;

// Exit status of kestrova-flash.
namespace ExitStatus {

enum Code {
    Success = 0,
    NoResponse = 1,    // the unit did not answer in time
    TransmitError = 2, // the link failed during the run (a receive time-out included)
    NotCompatible = 3, // the image does not suit the unit
    Cancelled = 4,     // SIGINT or SIGTERM stopped the run
    NotReached = 5,    // the file check failed or the port could not be opened
    VerifyFailed = 6,  // the read-back differs from the image, or could not be compared
    UsageError = 64,
};

// The status of one engine run, from how it ended.
Code fromOutcome(FlashOutcome outcome);
// The status of one unit's run: Success, Cancelled for any cancel, otherwise the failure's
// cause (a verification's read-back that broke off has the read-back's cause).
Code of(const UnitOutcome& outcome);
// The status of a batch: Success when every unit succeeded, otherwise that of its first unit
// that did not (Batch::firstFailure()).
Code of(const Batch& batch);

} // namespace ExitStatus
