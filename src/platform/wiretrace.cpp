// SPDX-License-Identifier: MIT
#include "platform/wiretrace.h"

#include <QTime>

// Formats wire trace lines and hands them to Qt's logging, where QtInfoMsg leaves debug output of
// lcSerial off by default.
Q_LOGGING_CATEGORY(lcSerial, "kestrova.serial", QtInfoMsg)

namespace WireTrace {

void write(Category category, const QString& line) {
    const char* name = category == Serial ? "kestrova.serial" : "kestrova.engine";
    // Calling debug() directly, not through qCDebug, skips the check whether the category is
    // enabled.
    QMessageLogger(nullptr, 0, nullptr, name).debug().noquote() << line;
}

QString timeStamp() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace WireTrace
