// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/flashoptions.h"

struct EngineTimeouts;

namespace FlashRun {

// Runs a parsed download or upload against the unit and returns the exit status.
int run(const FlashRequest& request);

// The engine's time limits with the test overrides of the environment applied.
EngineTimeouts timeoutsFromEnvironment();

} // namespace FlashRun
