// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

namespace RecordsRun {

// kestrova-flash records, from the command name on: reads the command line (usage errors as
// every command has them), then runs the request on a thread of its own, so that Ctrl+C or
// SIGTERM ends the command within a moment even while a call to a shared server blocks (a
// connection may take its whole connect_timeout). Returns the exit status.
int run(const QStringList& arguments);

} // namespace RecordsRun
