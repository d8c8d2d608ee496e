// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The time left and the speed of a transfer, from the rate of its blocks. Fed with each
// progress event and the time it came (a monotonic clock of the caller's, in milliseconds);
// an estimate is given once blocks have flowed for MinimumSpanMs, so that the first blocks
// (the chip being erased, the line settling) do not mislead it.
class ProgressEstimate {
public:
    static constexpr qint64 MinimumSpanMs = 5000;
    static constexpr int BlockBytes = 256;

    // Forgets everything: a new transfer begins.
    void reset();
    // Block `block` of `total` is done at `ms`. Block 0 (contact) starts nothing: the rate
    // counts from the first block that is done.
    void progress(int block, int total, qint64 ms);

    // An estimate is there (MinimumSpanMs of blocks have passed).
    bool ready() const;
    qint64 remainingMs() const;
    double kibPerSecond() const;

    // "00:42 left, 10.7 KiB/s"; empty while no estimate is there.
    QString text() const;

private:
    int m_firstBlock = -1;
    qint64 m_firstMs = 0;
    int m_block = 0;
    int m_total = 0;
    qint64 m_lastMs = 0;
};
