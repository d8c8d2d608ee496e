// SPDX-License-Identifier: MIT
#pragma once

// kestrova-unitsim: a simulated unit in flash-loader mode on a pseudo-terminal, for training
// and bench tests. Prints the device to open, then serves until SIGINT or SIGTERM. Returns the
// exit status (64 for a bad option value).
int runUnitSimProgram(int argc, char* argv[]);
