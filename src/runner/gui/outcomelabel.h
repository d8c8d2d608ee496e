// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitoutcome.h"

#include <QLabel>
#include <QPixmap>

// The icon of an outcome, drawn at `dpr` device pixels per logical pixel so that it stays sharp
// at any scale: a tick in a green disc, a cross in a red disc, a bar in a grey disc. The shapes
// differ, so the outcome is told without its colour.
QPixmap outcomePixmap(OutcomeKind kind, int size, qreal dpr);

// A label that shows an outcome as its icon followed by its word. Its text is the word, which
// assistive tools read; with no outcome it is empty.
class OutcomeLabel : public QLabel {
    Q_OBJECT

public:
    explicit OutcomeLabel(QWidget* parent = nullptr);

    void setOutcome(OutcomeKind kind);
    void clearOutcome();
    bool hasOutcome() const { return m_shown; }
    OutcomeKind outcome() const { return m_kind; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iconSize() const;

    bool m_shown = false;
    OutcomeKind m_kind = OutcomeKind::Failed;
};
