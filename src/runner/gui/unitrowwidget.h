// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitrowmodel.h"

#include <QWidget>

class OutcomeLabel;
class PercentBar;
class QCheckBox;
class QHeaderView;
class QLabel;

// One row of the bench, laid out in the columns of a header: a check box named by the port's
// label, the device, the state line, a progress bar, the elapsed time, the time left and the
// outcome. Assistive tools read the row as a group named by the label whose description is the
// state line; the check box carries the same description, and the bar is a progress bar with
// the percentage as its value.
class UnitRowWidget : public QWidget {
    Q_OBJECT

public:
    UnitRowWidget(const QHeaderView* header, QWidget* parent = nullptr);

    // Shows `row`; what did not change is left alone.
    void showRow(const UnitRow& row);
    // Moves the cells to the header's sections.
    void place();

    QCheckBox* checkBox() const { return m_check; }
    PercentBar* bar() const { return m_bar; }
    QLabel* stateLabel() const;
    OutcomeLabel* outcomeLabel() const { return m_outcome; }
    QLabel* unitsLabel() const { return m_units; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showBar(const UnitRow& row);

    const QHeaderView* m_header;
    QCheckBox* m_check;
    QLabel* m_device;
    QLabel* m_state;
    PercentBar* m_bar;
    QLabel* m_elapsed;
    QLabel* m_timeLeft;
    OutcomeLabel* m_outcome;
    QLabel* m_units;
    QString m_label;
    // What the bar was last drawn with.
    bool m_barShown = false;
    UnitRow::Bar m_barLook = UnitRow::Bar::Blank;
    QString m_barText;
};
