// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

// For the start-up benchmark only: with KESTROVA_STARTUP_PROBE set, the program prints
// "painted" on standard output once its window has been painted the first time, then closes
// the window the normal way. Without the variable nothing is installed.
namespace StartupProbe {

// Watches app's events for the first paint when the variable is set; does nothing otherwise.
void installIfRequested(QCoreApplication& app);

} // namespace StartupProbe
