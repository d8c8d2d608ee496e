// SPDX-License-Identifier: MIT
#pragma once

#include "runner/unitrowmodel.h"

#include <QWidget>

class CellText;
class OutcomeLabel;
class PercentBar;
class QCheckBox;
class QHeaderView;
class RowBar;
class RowCheckBox;

// One row of the bench, laid out in the columns of a header (see UnitRowsView::Column): a check
// box named by the port's label, the outcome, the state line, a progress bar, the elapsed time,
// the time left, the units, the line speed, the identification byte and the device. Texts that
// do not fit their column are cut with "..." and stay whole in the cell's text. A row whose
// unit waits for its power cycle stands out: a tinted background, its state in bold and the
// power icon with "Power cycle" in the outcome column.
//
// Assistive tools read the cells as cells of the rows' table (see unitrowsaccessible.h): the
// check box keeps its name and its Toggle action, every other cell is named by its heading and
// its whole text.
class UnitRowWidget : public QWidget {
    Q_OBJECT

public:
    UnitRowWidget(const QHeaderView* header, QWidget* parent = nullptr);

    // Shows `row`; what did not change is left alone. Assistive tools hear once of each cell
    // whose text changed, the clocks (elapsed, time left) excepted.
    void showRow(const UnitRow& row);
    const UnitRow& shownRow() const { return m_row; }
    // Moves the cells to the header's sections.
    void place();

    // The cell of a column (see UnitRowsView::Column), and the column of a cell (-1: none).
    QWidget* cell(int column) const;
    int columnOf(const QObject* cell) const;
    // What the cell of `column` shows, whole: the port label, the outcome's word, the state
    // line, the bar's text, the elapsed time...
    QString cellText(int column) const;

    QCheckBox* checkBox() const;
    PercentBar* bar() const;
    CellText* stateLabel() const { return m_state; }
    OutcomeLabel* outcomeLabel() const { return m_outcome; }
    CellText* unitsLabel() const { return m_units; }
    CellText* textCell(int column) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showBar(const UnitRow& row);
    void tellChanged(QWidget* cell);

    const QHeaderView* m_header;
    RowCheckBox* m_check;
    OutcomeLabel* m_outcome;
    CellText* m_state;
    RowBar* m_bar;
    CellText* m_elapsed;
    CellText* m_timeLeft;
    CellText* m_units;
    CellText* m_speed;
    CellText* m_unitId;
    CellText* m_device;
    UnitRow m_row;
    bool m_firstShown = false;
    // What the bar was last drawn with.
    bool m_barShown = false;
    UnitRow::Bar m_barLook = UnitRow::Bar::Blank;
    QString m_barText;
};
