// SPDX-License-Identifier: MIT
#pragma once

#include "record/unitrecord.h"

#include <QDateTime>
#include <QString>

// Rows for the record's tests: every column filled in, and texts that a file name, a device
// or a unit's answer may carry: quotes, separators, line breaks, a terminal's escape, a
// direction override, non-ASCII letters.
namespace RecordSamples {

inline QString hostileText(int variant) {
    switch (variant % 6) {
    case 0:
        return QStringLiteral("plain");
    case 1:
        return QStringLiteral("quote \" and ' and , and ;");
    case 2:
        return QStringLiteral("line\nbreak\r\nand\ttab");
    case 3:
        return QStringLiteral("escape \x1b[31mred\x1b[0m and bell \a");
    case 4:
        return QString::fromUtf8("override \u202egnp.exe and \u2029 separator");
    default:
        return QString::fromUtf8("Grüße, 日本語 \\ backslash");
    }
}

// Row `index` of a batch: its time is `index` seconds after a fixed moment, so rows sort by
// index.
inline UnitRecord row(const QString& batch, int index, bool hostile = false) {
    UnitRecord row;
    row.host = QStringLiteral("station-7");
    row.program = QStringLiteral("kestrova-flash 2.8.1000");
    row.batch = batch;
    row.port = QStringLiteral("COM%1").arg(1 + index % 4);
    row.device = QStringLiteral("/dev/ttyUSB%1").arg(index % 4);
    row.unit = 1 + index / 4;
    row.identification = index % 3 == 0 ? -1 : 123;
    row.operation = index % 5 == 4 ? Record::Operation::Upload : Record::Operation::Download;
    row.imagePath = QStringLiteral("/srv/images/fw241.bin");
    row.imageSize = index % 7 == 6 ? -1 : 524288;
    row.imageChecksum = QStringLiteral("0x3A5C91F0");
    row.imageVersion = QStringLiteral("2.41");
    row.imageModel = QStringLiteral("VMX-16");
    row.speed = index % 2 ? 115200 : 57600;
    const QDateTime start =
        QDateTime(QDate(2027, 1, 5), QTime(9, 30, 12, 345), Qt::UTC).addSecs(index);
    row.started = start;
    row.finished = start.addMSecs(41000 + index);
    row.utcOffsetMinutes = 60;
    row.elapsedMs = 41000 + index;
    switch (index % 3) {
    case 0:
        row.outcome = Record::Outcome::Succeeded;
        row.reason = QStringLiteral("Programming was completed successfully.");
        row.verified = true;
        row.verifyResult = QStringLiteral("Verifying OK.");
        break;
    case 1:
        row.outcome = Record::Outcome::Failed;
        row.stage = Record::Stage::Programming;
        row.reason = QStringLiteral("Transmitting error.");
        row.exitStatus = 2;
        break;
    default:
        row.outcome = Record::Outcome::Canceled;
        row.stage = Record::Stage::Verification;
        row.reason = QStringLiteral("Programming was canceled.");
        row.exitStatus = 4;
        break;
    }
    if (hostile) {
        row.port = hostileText(index);
        row.device = hostileText(index + 1);
        row.imagePath = QStringLiteral("/srv/") + hostileText(index + 2) + QStringLiteral(".bin");
        row.imageVersion = hostileText(index + 3);
        row.reason = hostileText(index + 4);
        row.host = hostileText(index + 5);
    }
    return row;
}

} // namespace RecordSamples
