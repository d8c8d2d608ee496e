// SPDX-License-Identifier: MIT
#include "unitsim/unitsimprogram.h"

// Hands the command line to runUnitSimProgram and returns its exit status.
int main(int argc, char* argv[]) {
    return runUnitSimProgram(argc, argv);
}
