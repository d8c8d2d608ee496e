// SPDX-License-Identifier: MIT
#pragma once

// Qt's SQL drivers write warnings of their own straight to standard error (a connection that
// went away: "QPSQLDriver::rollbackTransaction: Database not open", "Unable to free statement:
// no connection to the server"), with whatever a server said in them. The record tells its
// faults itself, once and as visible text, so a thread that talks to a database marks itself:
// what Qt logs from that thread is dropped, short of a fatal message. Every other thread's
// messages go where they went before.
namespace QuietThread {

// Marks the calling thread (for as long as it runs).
void silenceQtMessages();

} // namespace QuietThread
