// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitoutcome.h"
#include "runner/unitrowmodel.h"

#include <QList>
#include <QString>

// What the bench tells of a whole batch at a glance, made from its rows: how far it has come,
// how long it still takes, and at its end one line that names every unit that did not succeed,
// for an operator across the room. Nothing here reads a text to decide anything.
namespace BatchSummary {

// Ports (or units) named in the outcome line; more are counted ("and 4 more").
inline constexpr int MaxNamesShown = 8;

struct Outcome {
    // Failed when any unit failed, else Canceled when any was canceled (or, for a station,
    // when it programmed no unit), else Succeeded.
    OutcomeKind kind = OutcomeKind::Succeeded;
    // "All 8 units succeeded", "2 of 8 units failed: COM3, COM7", "1 of 8 units canceled:
    // COM4"; a station's begins with "Stopped: " and names its units ("COM3 unit 4").
    QString text;
};

// The outcome of the rows that took part in the run; `station`: the rows are station ports,
// and their units (not the ports) are counted.
Outcome outcome(const QList<UnitRow>& rows, bool station);

// How far a run of one unit per port has come, from 0 to 1: the mean of its units, each at
// its bar's percentage while it is programmed (with a verification, the programming is the
// first half and the read-back the second), at 1 once done. -1 for no row.
double progress(const QList<UnitRow>& rows, bool verify);

// The longest time left of the transfers under way, when each of them has an estimate; -1
// otherwise.
qint64 remainingMs(const QList<UnitRow>& rows);

// "3 passed, 1 failed, 0 canceled, 4 running, 0 waiting", followed by ", 2 wait for their
// power cycle" while units do.
QString countsLine(const BatchCounts& counts, int powerCycles);

// "about 02:10 left" ("about 1:02:10 left" from an hour on).
QString remainingText(qint64 ms);

// The transfers whose blocks stopped: "no answer from COM7 for 6 s", "no answer from COM7 for
// 6 s, COM9 for 3 s" (at most MaxNamesShown, then "and 2 more"); empty when none did.
QString silentText(const QList<UnitRow>& rows);

} // namespace BatchSummary
