// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitrowmodel.h"

#include <QString>

// The whole of a bench row in lines of text, for the detail the window shows of it: its port
// and device, its state line and outcome uncut, what is known of the unit (identification,
// speed, elapsed time), and the units done on the port, the latest first, each with its
// outcome, when it ended, how long it took and why:
//
//     COM3 (/dev/pts/5)
//     State: Waiting for unit 4. Unit 3: Transmitting error.
//     Outcome: Failed: Transmitting error.
//     Unit ID: 0x7B, speed: 115200 bit/s, elapsed: 00:14
//     Units: 2 passed, 1 failed
//     Unit 3: Failed at 14:02:11 after 00:14. Transmitting error.
//     Unit 2: Succeeded at 14:01:30 after 00:41. Programming was completed successfully.
QString rowDetailText(const UnitRow& row);
