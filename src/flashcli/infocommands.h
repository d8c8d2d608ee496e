// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

class QTextStream;

// Both take the arguments from the command name on, for example {"info", "a.bin", "--json"},
// and exit 64 with a usage text on err for a usage error.

// "kestrova-flash info IMAGE [--json]": prints the image information record.
// Exit 0, or 5 with a message on err when the file cannot be read.
int runInfoCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

// "kestrova-flash compare FILE1 FILE2": prints the comparison status text.
// Exit 0 identical, 1 different, 2 error.
int runCompareCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);
