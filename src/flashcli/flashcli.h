// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

// kestrova-flash: the command-line front end. Takes the whole command line (the program
// name first, as QCoreApplication::arguments() gives it) and returns the exit status.
// Needs a QCoreApplication; runs the engine inside its own event loops.
int runFlashCli(const QStringList& arguments);
