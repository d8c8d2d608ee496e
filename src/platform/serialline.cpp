// SPDX-License-Identifier: MIT
#include "platform/serialline.h"

#include <QMetaObject>

// Defers the waiting open() to a queued call, which compares the openGeneration it captured with
// the current one, so a newer beginOpen() leaves the older call without effect.
void SerialLine::beginOpen(const LineSettings& settings, const QString& label) {
    const quint64 generation = ++openGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, settings, label, generation] {
            if (generation != openGeneration)
                return; // closed or opened again meanwhile
            const bool ok = open(settings, label);
            Q_EMIT openFinished(ok);
        },
        Qt::QueuedConnection);
}
