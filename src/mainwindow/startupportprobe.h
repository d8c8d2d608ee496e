// SPDX-License-Identifier: MIT
#pragma once

class SerialPortControl;

// The serial port the window starts on: the stored COM number when there is a valid one;
// without one, the first of COM1 to COM16 that opens, which is then stored. A stored value
// that is no number from 1 to 16 leaves the port as it is.
namespace StartupPortProbe {

void SelectStartupPort(SerialPortControl& port);

} // namespace StartupPortProbe
