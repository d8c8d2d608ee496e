// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

// Runs the application's main event loop as the program's main() does, with `act` started
// inside it. True when the loop ended by itself (the program would have ended) within
// limitMs; false when the limit ended it.
bool ProgramEnds(const std::function<void()>& act, int limitMs);
