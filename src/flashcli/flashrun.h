// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/flashoptions.h"
#include "runner/runplan.h"

#include <QList>

namespace FlashRun {

// Runs a parsed download or upload against the units on `ports` (resolved and checked by the
// caller; an upload has one) and returns the exit status: Success when every unit succeeded,
// otherwise the status of the first unit, in the order of the ports, that did not. One port
// prints the engine's lines as they are; several prefix each with the unit's label and end
// with a summary.
int run(const FlashRequest& request, const QList<UnitPort>& ports);

// The engine's time limits with the test overrides of the environment applied.
EngineTimeouts timeoutsFromEnvironment();

} // namespace FlashRun
