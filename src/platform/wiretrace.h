// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

// The wire trace: every byte sent and received on a port ("kestrova.serial") and the
// engine's link states and time-outs ("kestrova.engine"). Both are off unless
// QT_LOGGING_RULES or WireTrace::setEnabled() turns them on; Qt writes them to standard error.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace WireTrace {

// Turns both categories on (or back to what the environment says). QT_LOGGING_RULES still
// wins over this.
void setEnabled(bool enabled);

// "hh:mm:ss.zzz" of now, the time stamp of a trace line.
QString timeStamp();

// "FF AA 00 61".
QString hex(const QByteArray& bytes);

} // namespace WireTrace
