// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowsview.h"

#include "imageinfo/verification.h"
#include "runner/gui/outcomelabel.h"
#include "runner/gui/unitrowsaccessible.h"
#include "runner/gui/unitrowwidget.h"
#include "runner/unitrowmodel.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int CellRoom = 8 + 12; // the cell's margins and the header's own padding
constexpr int MinimumColumnWidth = 24;

} // namespace

QString UnitRowsView::heading(int column) {
    switch (column) {
    case PortColumn:
        return QStringLiteral("Port");
    case OutcomeColumn:
        return QStringLiteral("Outcome");
    case StateColumn:
        return QStringLiteral("State");
    case ProgressColumn:
        return QStringLiteral("Progress");
    case ElapsedColumn:
        return QStringLiteral("Elapsed");
    case TimeLeftColumn:
        return QStringLiteral("Time left");
    case UnitsColumn:
        return QStringLiteral("Units");
    case SpeedColumn:
        return QStringLiteral("Speed");
    case UnitIdColumn:
        return QStringLiteral("Unit ID");
    case DeviceColumn:
        return QStringLiteral("Device");
    default:
        return {};
    }
}

UnitRowsView::UnitRowsView(UnitRowModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_headings(new QStandardItemModel(0, ColumnCount, this))
    , m_header(new QHeaderView(Qt::Horizontal, this))
    , m_scroll(new QScrollArea(this))
    , m_container(new QWidget)
    , m_flush(new QTimer(this)) {
    UnitRowsAccessible::install();
    setObjectName(QStringLiteral("UnitRowsView"));
    setAccessibleName(QStringLiteral("Units"));
    for (int column = 0; column < ColumnCount; ++column)
        m_headings->setHeaderData(column, Qt::Horizontal, heading(column));
    m_header->setObjectName(QStringLiteral("hdrUnits"));
    m_header->setModel(m_headings);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    // State takes the room the others leave (fitColumns).
    m_header->setSectionResizeMode(StateColumn, QHeaderView::Fixed);
    m_header->setStretchLastSection(false);
    m_header->setMinimumSectionSize(MinimumColumnWidth);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setFocusPolicy(Qt::NoFocus);
    // As high as its headings (a scroll area's minimum size would make it much higher).
    m_header->setFixedHeight(m_header->sizeHint().height());
    m_header->setMinimumWidth(0);
    setColumnWidths(defaultColumnWidths());

    m_container->setObjectName(QStringLiteral("fraUnits"));
    auto* rowsLayout = new QVBoxLayout(m_container);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    rowsLayout->addStretch();
    m_scroll->setWidget(m_container);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setBackgroundRole(QPalette::Base);
    m_scroll->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_scroll, 1);

    m_flush->setSingleShot(true);
    m_flush->setInterval(RepaintIntervalMs);
    connect(m_flush, &QTimer::timeout, this, &UnitRowsView::flush);
    connect(m_header, &QHeaderView::sectionResized, this, [this](int column) {
        if (column != StateColumn)
            fitColumns();
        placeRows();
    });
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, m_header,
            &QHeaderView::setOffset);
    connect(m_model, &UnitRowModel::rowsReset, this, &UnitRowsView::rebuild);
    connect(m_model, &UnitRowModel::rowChanged, this, [this](int row) {
        if (row < 0 || row >= int(m_dirty.size()))
            return;
        m_dirty[row] = true;
        if (!m_flush->isActive())
            m_flush->start();
    });
    rebuild();
}

UnitRowsView::~UnitRowsView() {
    qDeleteAll(std::exchange(m_rows, {}));
}

QList<QCheckBox*> UnitRowsView::checkBoxes() const {
    QList<QCheckBox*> boxes;
    for (const UnitRowWidget* row : m_rows)
        boxes << row->checkBox();
    return boxes;
}

QList<int> UnitRowsView::columnWidths() const {
    QList<int> widths;
    for (int column = 0; column < ColumnCount; ++column)
        widths << m_header->sectionSize(column);
    return widths;
}

void UnitRowsView::setColumnWidths(const QList<int>& widths) {
    if (widths.size() != ColumnCount)
        return;
    for (int width : widths) {
        if (width < MinimumColumnWidth)
            return;
    }
    m_fitting = true;
    for (int column = 0; column < ColumnCount; ++column)
        m_header->resizeSection(column, widths.at(column));
    m_fitting = false;
    fitColumns();
    placeRows();
}

QList<int> UnitRowsView::defaultColumnWidths() const {
    const QFontMetrics metrics = fontMetrics();
    const auto text = [&metrics](const QString& sample) {
        return metrics.horizontalAdvance(sample) + CellRoom;
    };
    QCheckBox box;
    box.setText(QStringLiteral("COM64"));
    OutcomeLabel outcome;
    QList<int> widths(ColumnCount);
    widths[PortColumn] = qMax(box.sizeHint().width() + CellRoom, text(heading(PortColumn)));
    widths[OutcomeColumn] =
        qMax(outcome.sizeHint().width() + CellRoom, text(heading(OutcomeColumn)));
    // A unit that waits for its power cycle has its state in bold.
    QFont bold = font();
    bold.setBold(true);
    widths[StateColumn] =
        QFontMetrics(bold).horizontalAdvance(Verification::PowerCycleText) + CellRoom;
    // Room for the caption of a stopped bar, with bar to see on either side of it.
    widths[ProgressColumn] =
        qMax(text(QStringLiteral("100%")) * 3,
             metrics.horizontalAdvance(QStringLiteral("Canceled at 100%")) * 3 / 2 + CellRoom);
    widths[ElapsedColumn] = qMax(text(QStringLiteral("00:00")), text(heading(ElapsedColumn)));
    widths[TimeLeftColumn] = text(QStringLiteral("00:00 left, 00.0 KiB/s"));
    // A row counts at most one cancel: a cancel ends its port.
    widths[UnitsColumn] = text(QStringLiteral("00 passed, 0 failed, 1 canceled"));
    widths[SpeedColumn] = qMax(text(lineSpeedText(115200)), text(heading(SpeedColumn)));
    widths[UnitIdColumn] = qMax(text(unitIdText(0x7B)), text(heading(UnitIdColumn)));
    widths[DeviceColumn] = text(QStringLiteral("/dev/serial/by-id/usb-adapter"));
    return widths;
}

// State gets what the other columns leave of the visible width, never less than room for a
// few words.
void UnitRowsView::fitColumns() {
    if (m_fitting)
        return;
    const int smallest = fontMetrics().averageCharWidth() * 24 + CellRoom;
    int others = 0;
    for (int column = 0; column < ColumnCount; ++column) {
        if (column != StateColumn)
            others += m_header->sectionSize(column);
    }
    int room = m_scroll->viewport()->width();
    // Until the list is laid out, the room it will have.
    if (!m_scroll->isVisible())
        room = width() > 0 ? width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int state = qMax(smallest, room - others);
    if (state == m_header->sectionSize(StateColumn))
        return;
    m_fitting = true;
    m_header->resizeSection(StateColumn, state);
    m_fitting = false;
}

QSize UnitRowsView::sizeHint() const {
    int width = 0;
    for (int w : defaultColumnWidths())
        width += w;
    const int row =
        m_rows.isEmpty() ? fontMetrics().height() * 2 : m_rows.first()->sizeHint().height();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Every row, as far as the screen lets the window grow (the window bounds it), and room
    // for the scroll bar that a narrower window needs to show its last columns.
    const int rows = qMax(2, int(m_rows.size()));
    return {width + scrollBar, m_header->sizeHint().height() + row * rows + 2 + scrollBar};
}

void UnitRowsView::setTickingEnabled(bool enabled) {
    m_tickingEnabled = enabled;
    for (QCheckBox* box : checkBoxes())
        box->setEnabled(enabled);
}

void UnitRowsView::rebuild() {
    // The rows leave the list before they go: their check boxes' last events reach the filter
    // while they are being destroyed.
    qDeleteAll(std::exchange(m_rows, {}));
    m_dirty = QList<bool>(m_model->count(), false);
    m_flush->stop();
    auto* layout = static_cast<QVBoxLayout*>(m_container->layout());
    for (int i = 0; i < m_model->count(); ++i) {
        auto* row = new UnitRowWidget(m_header, m_container);
        row->showRow(m_model->row(i));
        row->checkBox()->setEnabled(m_tickingEnabled);
        row->checkBox()->installEventFilter(this);
        row->installEventFilter(this);
        connect(row->checkBox(), &QCheckBox::toggled, this, [this, i](bool ticked) {
            if (m_model->row(i).ticked == ticked)
                return;
            m_model->setTicked(i, ticked);
            Q_EMIT tickToggled(i);
        });
        layout->insertWidget(i, row);
        m_rows << row;
    }
    if (m_current >= int(m_rows.size()))
        m_current = -1;
    placeRows();
    applyFilter();
}

void UnitRowsView::placeRows() {
    m_container->setMinimumWidth(m_header->length());
    for (UnitRowWidget* row : std::as_const(m_rows)) {
        row->setFixedHeight(row->sizeHint().height());
        row->place();
    }
}

void UnitRowsView::flush() {
    m_flush->stop();
    bool filtered = false;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (!m_dirty[i])
            continue;
        m_dirty[i] = false;
        m_rows[i]->showRow(m_model->row(i));
        if (m_failedOnly && passesFilter(i) != m_rows[i]->isVisibleTo(m_container))
            filtered = true;
    }
    if (filtered)
        applyFilter();
    Q_EMIT rowsShown();
}

bool UnitRowsView::passesFilter(int row) const {
    if (!m_failedOnly)
        return true;
    const UnitRow& shown = m_model->row(row);
    return (shown.outcome && shown.outcome->failed()) || shown.counts.failed > 0;
}

void UnitRowsView::setFailedOnly(bool failedOnly) {
    if (failedOnly == m_failedOnly)
        return;
    m_failedOnly = failedOnly;
    applyFilter();
}

void UnitRowsView::applyFilter() {
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_rows[i]->setVisible(passesFilter(i));
    UnitRowsAccessible::rowsChanged(this);
    Q_EMIT shownRowsChanged();
}

QList<int> UnitRowsView::shownRows() const {
    QList<int> shown;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (passesFilter(i))
            shown << i;
    }
    return shown;
}

bool UnitRowsView::isRowOnScreen(int row) const {
    const UnitRowWidget* widget = m_rows.value(row);
    if (!widget || !widget->isVisibleTo(m_container) || !m_scroll->isVisible())
        return false;
    const QRect inViewport(widget->mapTo(m_scroll->viewport(), QPoint(0, 0)), widget->size());
    return inViewport.intersects(m_scroll->viewport()->rect());
}

void UnitRowsView::setCurrentRow(int row) {
    if (row == m_current || row < -1 || row >= int(m_rows.size()))
        return;
    m_current = row;
    Q_EMIT currentRowChanged(row);
}

void UnitRowsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitColumns();
}

bool UnitRowsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport()) {
        // The viewport's width changes with the view's and with the vertical scroll bar.
        if (event->type() == QEvent::Resize)
            fitColumns();
        return QWidget::eventFilter(watched, event);
    }
    // A row or its check box (rows leave the list before they are destroyed).
    int row = -1;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (m_rows[i] == watched || m_rows[i]->checkBox() == watched) {
            row = i;
            break;
        }
    }
    if (row < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: {
        setCurrentRow(row);
        // Only the user's own moves bring a row into view: not the window's activation, nor
        // a control before it that became unavailable.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::ShortcutFocusReason)
            m_scroll->ensureWidgetVisible(m_rows[row], 0, 0);
        break;
    }
    case QEvent::MouseButtonPress:
        setCurrentRow(row);
        break;
    case QEvent::MouseButtonDblClick:
        setCurrentRow(row);
        Q_EMIT rowActivated(row);
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            setCurrentRow(row);
            Q_EMIT rowActivated(row);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
