// SPDX-License-Identifier: MIT
#pragma once

#include "runner/batchsummary.h"

#include <QFrame>
#include <QString>

class PercentBar;
class QLabel;
class QStackedLayout;

// The outcome of a whole batch in large type, for an operator across the room: the outcome's
// icon (a tick, a cross or a bar, so that it is not told by colour alone) and one line that
// names every unit that did not succeed ("2 of 8 units failed: COM3, COM7"), on a background
// of the outcome's tint.
//
// Assistive tools see it as a status bar named by that line. Each new outcome is also
// announced: the band holds a notification (role Notification, named by the same line) that
// is shown anew with every outcome, which screen readers such as Orca speak as it appears.
// Qt 6.4 has no announcement event; a name change alone is spoken only for the focused object.
class OutcomeBand : public QFrame {
    Q_OBJECT

public:
    explicit OutcomeBand(QWidget* parent = nullptr);

    // The outcome, and below it in the usual size the counts ("6 passed, 2 failed, ...").
    void showOutcome(const BatchSummary::Outcome& outcome, const QString& counts);
    // Tells assistive tools of the outcome shown (see above).
    void announce();
    QString text() const;
    QString countsText() const;
    OutcomeKind kind() const { return m_kind; }

private:
    QLabel* m_icon;
    QLabel* m_text;
    QLabel* m_counts;
    OutcomeKind m_kind = OutcomeKind::Succeeded;
};

// The head of the bench's rows: one bar and the time left for the whole batch, the units by
// outcome and those under way, and at the end of a batch its OutcomeBand in their place. It
// keeps the same room before, during and after a batch, so that the rows below never move.
class BatchHead : public QFrame {
    Q_OBJECT

public:
    explicit BatchHead(QWidget* parent = nullptr);

    // A batch under way: how far it has come (0 to 1; below 0: no bar, as for a station that
    // takes units without end), its time left (below 0: not known), its counts and how many
    // units wait for their power cycle. `silent`, when not empty, names the units whose blocks
    // stopped (see BatchSummary::silentText) in place of the time left. The band of the last
    // batch goes.
    void showRun(double fraction, qint64 remainingMs, const BatchCounts& counts, int powerCycles,
                 const QString& silent = QString());
    // The batch is over: its counts stay, the band tells its outcome.
    void showOutcome(const BatchSummary::Outcome& outcome, const BatchCounts& counts);
    // Nothing of a batch (its room stays).
    void clear();

    PercentBar* bar() const { return m_bar; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* countsLabel() const { return m_counts; }
    OutcomeBand* band() const { return m_band; }

private:
    void showBar(int percent, bool drawn);

    QStackedLayout* m_pages;
    QWidget* m_running;
    PercentBar* m_bar;
    QLabel* m_time;
    QLabel* m_counts;
    OutcomeBand* m_band;
    int m_percent = -1;
};
