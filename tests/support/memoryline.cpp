// SPDX-License-Identifier: MIT
#include "memoryline.h"

#include <QTimer>

// Stands in for a serial line: it records what is written and plays the device's part from the
// event loop. Answers and losses are queued for a later turn, so callers never see readyRead or
// lineLost from inside their own write(). Whether the line is open is checked when the queued step
// runs.
MemoryLine::MemoryLine(QObject* parent)
    : SerialLine(parent) {}

bool MemoryLine::open(const LineSettings& lineSettings, const QString& label) {
    // Compares the index before counting, so `failOpen` 1 fails the second open and -1 none.
    const bool fails = opens++ == failOpen;
    number = fails ? failOpenWith : 0;
    text = fails ? label + QStringLiteral(" (memory) cannot be opened.") : QString();
    opened = !fails;
    settings = lineSettings;
    input.clear();
    return opened;
}

void MemoryLine::close() {
    opened = false;
}

bool MemoryLine::setSettings(const LineSettings& lineSettings) {
    settings = lineSettings;
    return opened;
}

void MemoryLine::write(const QByteArray& bytes) {
    if (!opened)
        return;
    if (writes.size() == refuseWrite) {
        // The refused write leaves an empty entry, which keeps `writes` and `writeSpeeds` in step
        // and stops the next write from matching the same index.
        writes.append(QByteArray());
        writeSpeeds.append(settings.speed);
        lose(QStringLiteral("write refused"));
        return;
    }
    writes.append(bytes);
    writeSpeeds.append(settings.speed);
    if (reply) {
        const QByteArray answer = reply(bytes);
        if (!answer.isEmpty())
            receive(answer);
    }
}

QByteArray MemoryLine::readAll() {
    const QByteArray bytes = input;
    input.clear();
    return bytes;
}

void MemoryLine::receive(const QByteArray& bytes) {
    QTimer::singleShot(0, this, [this, bytes] {
        // Bytes still queued when the line closes are dropped, unless it is open again by then.
        if (!opened)
            return;
        input.append(bytes);
        Q_EMIT readyRead();
    });
}

void MemoryLine::lose(const QString& reason) {
    // A real line reports the failure once its own signal handler has returned.
    QTimer::singleShot(0, this, [this, reason] {
        if (!opened)
            return;
        // Closed before the signal, so receivers find the line closed and a second queued loss
        // does nothing.
        opened = false;
        Q_EMIT lineLost(reason);
    });
}
