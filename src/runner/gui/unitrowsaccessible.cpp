// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowsaccessible.h"

#include "runner/gui/outcomelabel.h"
#include "runner/gui/rowcells.h"
#include "runner/gui/unitrowsview.h"
#include "runner/gui/unitrowwidget.h"
#include "widgets/percentbaraccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHeaderView>
#include <QList>

namespace {

// Where a cell widget stands in the table: its view, its row widget and its column.
struct CellSpot {
    UnitRowsView* view = nullptr;
    UnitRowWidget* row = nullptr;
    int column = -1;

    static CellSpot of(const QWidget* cell) {
        CellSpot spot;
        spot.row = cell ? qobject_cast<UnitRowWidget*>(cell->parentWidget()) : nullptr;
        if (!spot.row)
            return spot;
        spot.column = spot.row->columnOf(cell);
        for (QWidget* up = spot.row->parentWidget(); up; up = up->parentWidget()) {
            if (auto* view = qobject_cast<UnitRowsView*>(up)) {
                spot.view = view;
                break;
            }
        }
        return spot;
    }

    bool valid() const { return view && row && column >= 0; }
    int modelRow() const { return valid() ? view->rowOf(row) : -1; }
    // The row's place among the rows shown; -1 when a filter hides it.
    int tableRow() const { return valid() ? int(view->shownRows().indexOf(modelRow())) : -1; }

    QAccessibleInterface* table() const {
        return view ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }

    // Out of the list's visible part: offscreen; hidden by a filter: invisible.
    void adjust(QAccessible::State& state) const {
        if (!valid())
            return;
        if (!row->isVisibleTo(row->parentWidget()))
            state.invisible = true;
        else if (!view->isRowOnScreen(modelRow()))
            state.offscreen = true;
    }
};

// A column's heading: a cell of the table's first row, with no widget of its own.
class HeaderCellAccessible : public QAccessibleInterface {
public:
    HeaderCellAccessible(UnitRowsView* view, int column)
        : m_view(view)
        , m_column(column) {}

    bool isValid() const override { return m_view != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? UnitRowsView::heading(m_column) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!m_view)
            return {};
        const QHeaderView* header = m_view->header();
        const QRect local(header->sectionViewportPosition(m_column), 0,
                          header->sectionSize(m_column), header->height());
        return QRect(header->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!m_view || !m_view->isVisible())
            state.invisible = true;
        else if (!rect().intersects(QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size())))
            state.offscreen = true;
        return state;
    }

private:
    QPointer<UnitRowsView> m_view;
    int m_column;
};

// The rows' view: a table of heading cells and the cells of the rows shown.
class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(UnitRowsView* view)
        : QAccessibleWidget(view, QAccessible::Table) {}

    ~TableAccessible() override {
        for (QAccessible::Id id : std::as_const(m_headerIds))
            QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    UnitRowsView* view() const { return static_cast<UnitRowsView*>(widget()); }

    QAccessibleInterface* headerCell(int column) const {
        if (column < 0 || column >= UnitRowsView::ColumnCount)
            return nullptr;
        if (m_headerIds.isEmpty()) {
            for (int c = 0; c < UnitRowsView::ColumnCount; ++c) {
                auto* cell = new HeaderCellAccessible(view(), c);
                m_headerIds << QAccessible::registerAccessibleInterface(cell);
            }
        }
        return QAccessible::accessibleInterface(m_headerIds.at(column));
    }

    int childCount() const override {
        return UnitRowsView::ColumnCount * (1 + int(view()->shownRows().size()));
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0)
            return nullptr;
        if (index < UnitRowsView::ColumnCount)
            return headerCell(index);
        return cellAt(index / UnitRowsView::ColumnCount - 1, index % UnitRowsView::ColumnCount);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        for (int c = 0; c < int(m_headerIds.size()); ++c) {
            if (QAccessible::accessibleInterface(m_headerIds.at(c)) == child)
                return c;
        }
        const auto* widget = qobject_cast<const QWidget*>(child->object());
        const CellSpot spot = CellSpot::of(widget);
        if (!spot.valid() || spot.view != view())
            return -1;
        const int row = spot.tableRow();
        return row < 0 ? -1 : (row + 1) * UnitRowsView::ColumnCount + spot.column;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point(x, y);
        const QList<int> rows = view()->shownRows();
        for (int r = 0; r < int(rows.size()); ++r) {
            if (!view()->isRowOnScreen(rows[r]))
                continue;
            const UnitRowWidget* row = view()->rowWidget(rows[r]);
            for (int c = 0; c < UnitRowsView::ColumnCount; ++c) {
                const QWidget* cell = row->cell(c);
                if (QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size()).contains(point))
                    return cellAt(r, c);
            }
        }
        for (int c = 0; c < UnitRowsView::ColumnCount; ++c) {
            if (QAccessibleInterface* header = headerCell(c); header->rect().contains(point))
                return header;
        }
        return nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const QList<int> rows = view()->shownRows();
        if (row < 0 || row >= int(rows.size()) || column < 0 || column >= UnitRowsView::ColumnCount)
            return nullptr;
        return QAccessible::queryAccessibleInterface(view()->rowWidget(rows[row])->cell(column));
    }
    QString columnDescription(int column) const override { return UnitRowsView::heading(column); }
    QString rowDescription(int row) const override {
        const QList<int> rows = view()->shownRows();
        return row >= 0 && row < int(rows.size()) ? view()->model()->row(rows[row]).port.label
                                                  : QString();
    }
    int columnCount() const override { return UnitRowsView::ColumnCount; }
    int rowCount() const override { return int(view()->shownRows().size()); }
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    mutable QList<QAccessible::Id> m_headerIds;
};

// What every cell tells of its place in the table.
class CellPlace : public QAccessibleTableCellInterface {
public:
    explicit CellPlace(const QWidget* cell)
        : m_cell(cell) {}

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const CellSpot spot = CellSpot::of(m_cell);
        if (!spot.valid())
            return {};
        auto* table = static_cast<TableAccessible*>(spot.table());
        QAccessibleInterface* header = table ? table->headerCell(spot.column) : nullptr;
        return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return CellSpot::of(m_cell).column; }
    int rowIndex() const override { return CellSpot::of(m_cell).tableRow(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return CellSpot::of(m_cell).table(); }

private:
    const QWidget* m_cell;
};

// A cell's own interface (`Base`) placed in the table: it answers as a table cell, and the
// table is its parent.
template <typename Base> class PlacedCell : public Base, public CellPlace {
public:
    template <typename Cell, typename... Rest>
    explicit PlacedCell(Cell* cell, Rest... rest)
        : Base(cell, rest...)
        , CellPlace(cell) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return Base::interface_cast(type);
    }
    QAccessibleInterface* parent() const override {
        QAccessibleInterface* table = CellSpot::of(this->widget()).table();
        return table ? table : Base::parent();
    }
};

// A cell of text or the outcome: named by its heading and its text.
class TextCellAccessible : public PlacedCell<QAccessibleWidget> {
public:
    explicit TextCellAccessible(QWidget* cell)
        : PlacedCell(cell, QAccessible::Cell) {}

    QString text(QAccessible::Text kind) const override {
        const CellSpot spot = CellSpot::of(widget());
        if (!spot.valid())
            return QAccessibleWidget::text(kind);
        switch (kind) {
        case QAccessible::Name: {
            const QString heading = UnitRowsView::heading(spot.column);
            const QString shown = spot.row->cellText(spot.column);
            return shown.isEmpty() ? heading : heading + QStringLiteral(": ") + shown;
        }
        case QAccessible::Description:
            if (spot.column == UnitRowsView::OutcomeColumn)
                return outcomeLine(spot.row->shownRow());
            return QString();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        CellSpot::of(widget()).adjust(state);
        return state;
    }
};

// The row's check box: its label, its Toggle action, the row's state as its description.
class CheckCellAccessible : public PlacedCell<QAccessibleWidget> {
public:
    explicit CheckCellAccessible(QCheckBox* box)
        : PlacedCell(box, QAccessible::CheckBox) {}

    QCheckBox* box() const { return static_cast<QCheckBox*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        const CellSpot spot = CellSpot::of(widget());
        switch (kind) {
        case QAccessible::Name:
            return box()->text();
        case QAccessible::Description:
            return spot.valid() ? spot.row->shownRow().state : QString();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = box()->isChecked();
        CellSpot::of(widget()).adjust(state);
        return state;
    }
    QStringList actionNames() const override {
        if (!box()->isEnabled())
            return {};
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == toggleAction()) {
            if (box()->isEnabled())
                box()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The row's bar: the bar's own interface, placed in the table.
class BarCellAccessible : public PlacedCell<PercentBarAccessible> {
public:
    explicit BarCellAccessible(RowBar* bar)
        : PlacedCell(bar) {}

    QAccessible::State state() const override {
        QAccessible::State state = PercentBarAccessible::state();
        CellSpot::of(widget()).adjust(state);
        return state;
    }
};

QAccessibleInterface* rowsFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("UnitRowsView"))
        return new TableAccessible(static_cast<UnitRowsView*>(widget));
    // Only the cells of a row take part; the same classes elsewhere are left to Qt.
    if (!qobject_cast<UnitRowWidget*>(widget->parentWidget()))
        return nullptr;
    if (className == QLatin1String("RowCheckBox"))
        return new CheckCellAccessible(static_cast<QCheckBox*>(widget));
    if (className == QLatin1String("RowBar"))
        return new BarCellAccessible(static_cast<RowBar*>(widget));
    if (className == QLatin1String("CellText") || className == QLatin1String("OutcomeLabel"))
        return new TextCellAccessible(widget);
    return nullptr;
}

} // namespace

namespace UnitRowsAccessible {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(rowsFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void rowsChanged(UnitRowsView* view) {
    if (!QAccessible::isActive())
        return;
    QAccessibleTableModelChangeEvent event(view, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

} // namespace UnitRowsAccessible
