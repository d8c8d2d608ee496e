// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/flashoptions.h"

namespace MultiRun {

// Programs (and with verify, checks) every unit of request.ports at the same time, each with
// an engine of its own in the one event loop, and returns the exit status: Success when every
// unit succeeded, otherwise the status of the first unit, in the order of the ports, that did
// not. The ports must be valid and name different devices (the caller checks both).
int run(const FlashRequest& request);

} // namespace MultiRun
