// SPDX-License-Identifier: MIT
#pragma once

#include "flashcli/flashoptions.h"
#include "runner/runplan.h"

#include <QList>

#include <memory>

class Batch;
class RunRecorder;

namespace FlashRun {

// Runs a parsed download or upload against the units on `ports` (resolved and checked by the
// caller; an upload has one) and returns the exit status: Success when every unit succeeded,
// otherwise the status of the first unit, in the order of the ports, that did not. One port
// prints the engine's lines as they are; several prefix each with the unit's label and end
// with a summary. SIGINT and SIGTERM cancel every unit.
int run(const FlashRequest& request, const QList<UnitPort>& ports);

// Starts `batch` and returns once every port has stopped.
void runToEnd(Batch& batch);
// Lets the batch's lines end (Batch::closeLines()) and returns once they have.
void closeLines(Batch& batch);

// What every unit of the request does: `operation` on its file, with its options and the
// engine's limits from timeoutsFromEnvironment().
RunPlan planOf(const FlashRequest& request, Operation operation);

// What the command keeps of its units in the production record: on unless the settings turn
// it off ([Records] Enabled=No) or the request does (--no-record), with a new batch id.
std::unique_ptr<RunRecorder> recorderFor(const FlashRequest& request);

// The engine's time limits with the test overrides of the environment applied.
EngineTimeouts timeoutsFromEnvironment();

// The positive whole number in the environment variable `name`; `fallback` when it is unset,
// not a number or not above 0.
int positiveEnv(const char* name, int fallback);

} // namespace FlashRun
