// SPDX-License-Identifier: MIT
#pragma once

#include "widgets/percentbar.h"

#include <QCheckBox>
#include <QString>
#include <QWidget>

// The cells of a bench row. Each is a class of its own so that assistive tools see it as a
// cell of the rows' table (see unitrowsaccessible.h), named by its column.

// A cell of text, drawn as much of it as fits, cut at the end (or in the middle) with "...";
// the whole text stays the cell's text, which assistive tools and the row's detail read. A
// new text is drawn only when it differs from the last; the cell never changes its size.
class CellText : public QWidget {
    Q_OBJECT

public:
    explicit CellText(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    // Returns whether the text changed.
    bool setText(const QString& text);
    QString text() const { return m_text; }
    // The part of the text drawn, "..." included where it was cut.
    QString shownText() const;
    void setAlignment(Qt::Alignment alignment);
    // Drawn in bold (a row that waits for its power cycle).
    void setEmphasis(bool emphasis);
    bool emphasis() const { return m_emphasis; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont shownFont() const;

    Qt::TextElideMode m_mode;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QString m_text;
    bool m_emphasis = false;
};

// The check box that ticks a row, named by the row's port label.
class RowCheckBox : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;
};

// A bar whose size follows a layout: drawn anew whenever its size changes, and showing its
// percentage.
class FittedBar : public PercentBar {
    Q_OBJECT

public:
    explicit FittedBar(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The row's progress bar.
class RowBar : public FittedBar {
    Q_OBJECT

public:
    using FittedBar::FittedBar;
};
