// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"

// Short limits for the window's runs in the tests, so that no run waits out the real ones.
inline EngineTimeouts fastEngine(int unitWaitSeconds = 5) {
    EngineTimeouts timeouts;
    timeouts.pollPauseMs = 5;
    timeouts.unitWaitSeconds = unitWaitSeconds;
    timeouts.tickMs = 20;
    timeouts.timingMs = 20;
    return timeouts;
}
