// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QWidget>

class QCheckBox;
class QHeaderView;
class QScrollArea;
class QStandardItemModel;
class UnitRowModel;
class UnitRowWidget;

// The rows of a UnitRowModel under a header whose columns the user can widen and narrow: one
// UnitRowWidget per row, scrolled when they do not all fit. Ticking a row's check box ticks it
// in the model.
class UnitRowsView : public QWidget {
    Q_OBJECT

public:
    enum Column {
        PortColumn,
        DeviceColumn,
        StateColumn,
        ProgressColumn,
        ElapsedColumn,
        TimeLeftColumn,
        OutcomeColumn,
        UnitsColumn,
        ColumnCount
    };
    // "Port", "Device", "State", "Progress", "Elapsed", "Time left", "Outcome", "Units".
    static QString heading(int column);

    explicit UnitRowsView(UnitRowModel* model, QWidget* parent = nullptr);
    ~UnitRowsView() override;

    QHeaderView* header() const { return m_header; }
    UnitRowWidget* rowWidget(int row) const { return m_rows.value(row); }
    // The rows' check boxes in row order: the Tab key goes through them in this order.
    QList<QCheckBox*> checkBoxes() const;

    // The column widths in pixels, in column order.
    QList<int> columnWidths() const;
    // Sets them; a list of another length, or with a width below the smallest a column may
    // have, is ignored.
    void setColumnWidths(const QList<int>& widths);
    // Widths that show each column's longest usual text whole.
    QList<int> defaultColumnWidths() const;

    // Whether the rows can be ticked and unticked.
    void setTickingEnabled(bool enabled);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The user ticked or unticked a row.
    void tickToggled(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void placeRows();

    UnitRowModel* m_model;
    QStandardItemModel* m_headings;
    QHeaderView* m_header;
    QScrollArea* m_scroll;
    QWidget* m_container;
    QList<UnitRowWidget*> m_rows;
    bool m_tickingEnabled = true;
};
