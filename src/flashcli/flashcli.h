// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

// kestrova-flash: the command-line front end. Takes the whole command line (the program
// name first), as VisibleText::decodeArguments() gives it, so that a file name that is not
// valid UTF-8 is refused with a message saying so; returns the exit status.
// Needs a QCoreApplication; runs the engine inside its own event loops.
int runFlashCli(const QStringList& arguments);
