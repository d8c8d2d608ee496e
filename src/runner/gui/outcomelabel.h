// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitoutcome.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

// The colour of an outcome: green, red or grey, dark enough for text on a light tint.
QColor outcomeColor(OutcomeKind kind);
// The icon of an outcome, drawn at `dpr` device pixels per logical pixel so that it stays sharp
// at any scale: a tick in a green disc, a cross in a red disc, a bar in a grey disc. The shapes
// differ, so the outcome is told without its colour.
QPixmap outcomePixmap(OutcomeKind kind, int size, qreal dpr);
// The icon of a unit that waits to be switched off and on: the power symbol (a ring open at
// the top with a stroke through the gap) in an amber disc.
QPixmap powerCyclePixmap(int size, qreal dpr);

// A cell that shows an outcome as its icon followed by its word ("Succeeded", "Failed",
// "Canceled"), or, while the unit waits for its power cycle, the power icon and "Power cycle".
// Its text is the word; with nothing to show it is empty.
class OutcomeLabel : public QWidget {
    Q_OBJECT

public:
    // The word shown while the unit waits for its power cycle.
    static const QString PowerCycleWord;

    explicit OutcomeLabel(QWidget* parent = nullptr);

    void setOutcome(OutcomeKind kind);
    void clearOutcome();
    // Shown instead of the outcome while `waiting`.
    void setPowerCycle(bool waiting);
    bool hasOutcome() const { return m_shown; }
    bool showsPowerCycle() const { return m_powerCycle; }
    OutcomeKind outcome() const { return m_kind; }
    // The word shown: the outcome's, "Power cycle", or empty.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iconSize() const;

    bool m_shown = false;
    bool m_powerCycle = false;
    OutcomeKind m_kind = OutcomeKind::Failed;
};
