// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QWidget>

class QCheckBox;
class QHeaderView;
class QScrollArea;
class QStandardItemModel;
class QTimer;
class UnitRowModel;
class UnitRowWidget;

// The rows of a UnitRowModel under a header whose columns the user can widen and narrow: one
// UnitRowWidget per row, scrolled when they do not all fit. Ticking a row's check box ticks it
// in the model.
//
// Port and Outcome come first, so that they stay in view in a narrow window; the State column
// takes the width the others leave (its text cut with "..." when it does not fit), down to a
// smallest width, past which the rows scroll sideways.
//
// What the rows show is brought up to date at most every RepaintIntervalMs, and only in the
// cells that changed: a batch's units report far more often than anyone reads. flush() shows
// every change at once.
//
// The list scrolls only when the user scrolls it or moves the keyboard focus to a row that is
// out of view: starting and ending a run, the window losing and regaining the focus, and
// controls that become unavailable never move it.
//
// Assistive tools see the rows as a table with a heading per column (see
// unitrowsaccessible.h).
class UnitRowsView : public QWidget {
    Q_OBJECT

public:
    enum Column {
        PortColumn,
        OutcomeColumn,
        StateColumn,
        ProgressColumn,
        ElapsedColumn,
        TimeLeftColumn,
        UnitsColumn,
        SpeedColumn,
        UnitIdColumn,
        DeviceColumn,
        ColumnCount
    };
    // "Port", "Outcome", "State", "Progress", "Elapsed", "Time left", "Units", "Speed",
    // "Unit ID", "Device".
    static QString heading(int column);
    static constexpr int RepaintIntervalMs = 500;

    explicit UnitRowsView(UnitRowModel* model, QWidget* parent = nullptr);
    ~UnitRowsView() override;

    UnitRowModel* model() const { return m_model; }
    QHeaderView* header() const { return m_header; }
    QScrollArea* scrollArea() const { return m_scroll; }
    UnitRowWidget* rowWidget(int row) const { return m_rows.value(row); }
    // The row a row widget shows; -1 for none of this view's.
    int rowOf(const UnitRowWidget* widget) const { return int(m_rows.indexOf(widget)); }
    // The rows' check boxes in row order: the Tab key goes through them in this order.
    QList<QCheckBox*> checkBoxes() const;

    // The column widths in pixels, in column order.
    QList<int> columnWidths() const;
    // Sets them; a list of another length, or with a width below the smallest a column may
    // have, is ignored. State takes what the others leave all the same.
    void setColumnWidths(const QList<int>& widths);
    // Widths that show each column's longest usual text whole.
    QList<int> defaultColumnWidths() const;

    // Whether the rows can be ticked and unticked.
    void setTickingEnabled(bool enabled);

    // Only the rows whose unit (or one of whose units) failed are shown.
    void setFailedOnly(bool failedOnly);
    bool failedOnly() const { return m_failedOnly; }
    // The rows shown (all, or those the filter lets through), in row order.
    QList<int> shownRows() const;
    // Whether any part of the row is in the visible part of the list.
    bool isRowOnScreen(int row) const;

    // The row of the focused check box, or the one last clicked; -1 before either.
    int currentRow() const { return m_current; }
    void setCurrentRow(int row);

    // Shows every change the rows have waiting.
    void flush();

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user ticked or unticked a row.
    void tickToggled(int row);
    // What the rows show was brought up to date.
    void rowsShown();
    // The current row changed.
    void currentRowChanged(int row);
    // The user asked for a row's detail: a double click, or Enter on its check box.
    void rowActivated(int row);
    // The rows shown changed (a new list, the filter).
    void shownRowsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeRows();
    void fitColumns();
    void applyFilter();
    bool passesFilter(int row) const;

    UnitRowModel* m_model;
    QStandardItemModel* m_headings;
    QHeaderView* m_header;
    QScrollArea* m_scroll;
    QWidget* m_container;
    QList<UnitRowWidget*> m_rows;
    QList<bool> m_dirty;
    QTimer* m_flush;
    bool m_tickingEnabled = true;
    bool m_failedOnly = false;
    bool m_fitting = false;
    int m_current = -1;
};
