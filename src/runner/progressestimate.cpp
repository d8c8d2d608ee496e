// SPDX-License-Identifier: MIT
#include "runner/progressestimate.h"

#include <cmath>

namespace {

// "mm:ss", or "h:mm:ss" from an hour on.
QString duration(qint64 ms) {
    const qint64 seconds = qMax<qint64>(0, (ms + 500) / 1000);
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    return QString::number(seconds / 3600) + QLatin1Char(':') + minutesAndSeconds;
}

} // namespace

void ProgressEstimate::reset() {
    *this = ProgressEstimate();
}

void ProgressEstimate::progress(int block, int total, qint64 ms) {
    if (block <= 0 || total <= 0)
        return;
    if (m_firstBlock < 0 || block < m_block) {
        m_firstBlock = block;
        m_firstMs = ms;
    }
    m_block = block;
    m_total = total;
    m_lastMs = ms;
}

bool ProgressEstimate::ready() const {
    return m_firstBlock >= 0 && m_block > m_firstBlock && m_lastMs - m_firstMs >= MinimumSpanMs;
}

qint64 ProgressEstimate::remainingMs() const {
    if (!ready())
        return 0;
    const double msPerBlock = double(m_lastMs - m_firstMs) / (m_block - m_firstBlock);
    return qint64(std::llround(msPerBlock * qMax(0, m_total - m_block)));
}

double ProgressEstimate::kibPerSecond() const {
    if (!ready())
        return 0;
    const double blocksPerSecond = (m_block - m_firstBlock) * 1000.0 / (m_lastMs - m_firstMs);
    return blocksPerSecond * BlockBytes / 1024.0;
}

QString ProgressEstimate::text() const {
    if (!ready())
        return QString();
    return duration(remainingMs()) + QStringLiteral(" left, ") +
           QString::number(kibPerSecond(), 'f', 1) + QStringLiteral(" KiB/s");
}
