// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/flashoptions.h"
#include "runner/batchport.h"
#include "runner/runplan.h"

#include <QList>

namespace StationRun {

// Runs a parsed station command on `ports` (resolved and checked by the caller) until every
// port has done its --count of units or a signal has stopped it, and returns the exit status:
// Success when every unit succeeded, otherwise the status of the first unit that failed;
// NotReached when the image fails its check before any port is opened.
int run(const FlashRequest& request, const QList<UnitPort>& ports);

// The pauses of a station port with the test overrides of the environment applied.
StationTimings timingsFromEnvironment();

} // namespace StationRun
