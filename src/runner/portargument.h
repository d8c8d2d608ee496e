// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// The PORT of a command line: "COM3", "com3" or "3" name a COM number; anything else is a
// device path ("/dev/ttyUSB0", "pts/4" relative to the working folder, or a bare name such as
// "ttyUSB0", taken as "/dev/ttyUSB0") or a network port "rfc2217://HOST:PORT" (HOST a name,
// an IPv4 address or a bracketed IPv6 address), kept as it is written.
struct PortArgument {
    bool valid = false;
    int number = 0; // COM number the engine is given
    QString device; // the device path or network port name, when PORT named one
    QString error;  // what is wrong with PORT when not valid
};

namespace PortArguments {

// Reads PORT. A COM-like text with a number outside 1 to 16 is not valid, nor is a malformed
// network port name.
PortArgument parse(const QString& text);

// The COM number that labels a device path or network port for one run, without touching any
// file or any state of the process: the number that already stands for that device (in the
// settings file's map or among the machine's ports), else the lowest number that stands for
// nothing and is not in `taken` (the numbers a command line names itself or has given to its
// other ports). Past COM16 the numbering goes on (COM17, COM18, ...): such a label stands for
// the device of this run only. A COM-number argument is returned as it is.
int assign(const PortArgument& port, const QList<int>& taken = {});

} // namespace PortArguments
