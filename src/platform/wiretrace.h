// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

// The wire trace: every byte sent and received on a port ("kestrova.serial") and the
// engine's link states and time-outs ("kestrova.engine"). Each engine and port turns its own
// trace on (SerialFlash::setDebugEnabled), so that several engines in one process never
// change each other's; QT_LOGGING_RULES turns a category on for all of them. Lines go through
// Qt's message handler (standard error by default) under their category.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace WireTrace {

enum Category { Serial, Engine };

// Writes one trace line under the category, whatever the logging rules say: the caller has
// decided that it is wanted.
void write(Category category, const QString& line);

// "hh:mm:ss.zzz" of now, the time stamp of a trace line.
QString timeStamp();

// "FF AA 00 61".
QString hex(const QByteArray& bytes);

} // namespace WireTrace
