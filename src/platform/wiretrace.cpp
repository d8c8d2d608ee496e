// SPDX-License-Identifier: MIT
#include "platform/wiretrace.h"

#include <QTime>

// Defines the serial trace category, with debug output off by default, and provides the trace
// switch and the text helpers for its lines.
Q_LOGGING_CATEGORY(lcSerial, "kestrova.serial", QtInfoMsg)

namespace WireTrace {

void setEnabled(bool enabled) {
    // Each call replaces the rules of the previous one, including rules set for other categories.
    QLoggingCategory::setFilterRules(enabled ? QStringLiteral("kestrova.serial.debug=true\n"
                                                              "kestrova.engine.debug=true")
                                             : QString());
}

QString timeStamp() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace WireTrace
