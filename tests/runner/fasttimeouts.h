// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"

// Short limits for the runner's tests, so that no run waits out the real ones.
inline EngineTimeouts fastTimeouts(int unitWaitSeconds = 5) {
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 20;
    timeouts.unitWaitSeconds = unitWaitSeconds;
    timeouts.tickMs = 10;
    timeouts.timingMs = 50;
    return timeouts;
}
