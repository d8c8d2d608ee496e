// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowsview.h"

#include "imageinfo/verification.h"
#include "runner/gui/outcomelabel.h"
#include "runner/gui/unitrowwidget.h"
#include "runner/unitrowmodel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int CellRoom = 8 + 12; // the cell's margins and the header's own padding
constexpr int MinimumColumnWidth = 24;

} // namespace

QString UnitRowsView::heading(int column) {
    switch (column) {
    case PortColumn:
        return QStringLiteral("Port");
    case DeviceColumn:
        return QStringLiteral("Device");
    case StateColumn:
        return QStringLiteral("State");
    case ProgressColumn:
        return QStringLiteral("Progress");
    case ElapsedColumn:
        return QStringLiteral("Elapsed");
    case TimeLeftColumn:
        return QStringLiteral("Time left");
    case OutcomeColumn:
        return QStringLiteral("Outcome");
    case UnitsColumn:
        return QStringLiteral("Units");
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
    , m_container(new QWidget) {
    setObjectName(QStringLiteral("UnitRowsView"));
    for (int column = 0; column < ColumnCount; ++column)
        m_headings->setHeaderData(column, Qt::Horizontal, heading(column));
    m_header->setObjectName(QStringLiteral("hdrUnits"));
    m_header->setModel(m_headings);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setStretchLastSection(true);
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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_scroll, 1);

    connect(m_header, &QHeaderView::sectionResized, this, &UnitRowsView::placeRows);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, m_header,
            &QHeaderView::setOffset);
    connect(m_model, &UnitRowModel::rowsReset, this, &UnitRowsView::rebuild);
    connect(m_model, &UnitRowModel::rowChanged, this, [this](int row) {
        if (UnitRowWidget* widget = m_rows.value(row))
            widget->showRow(m_model->row(row));
    });
    rebuild();
}

UnitRowsView::~UnitRowsView() = default;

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
    for (int column = 0; column < ColumnCount; ++column)
        m_header->resizeSection(column, widths.at(column));
    placeRows();
}

QList<int> UnitRowsView::defaultColumnWidths() const {
    const QFontMetrics metrics = fontMetrics();
    const auto text = [&metrics](const QString& sample) {
        return metrics.horizontalAdvance(sample) + CellRoom;
    };
    QCheckBox box;
    box.setText(QStringLiteral("COM64"));
    const int port = qMax(box.sizeHint().width() + CellRoom, text(heading(PortColumn)));
    OutcomeLabel outcome;
    return {port, text(QStringLiteral("/dev/serial/by-id/usb-adapter")),
            text(Verification::PowerCycleText),
            // Room for the caption of a stopped bar, with bar to see on either side of it.
            qMax(text(QStringLiteral("100%")) * 3,
                 metrics.horizontalAdvance(QStringLiteral("Canceled at 100%")) * 3 / 2 + CellRoom),
            qMax(text(QStringLiteral("00:00")), text(heading(ElapsedColumn))),
            text(QStringLiteral("00:00 left, 00.0 KiB/s")),
            qMax(outcome.sizeHint().width() + CellRoom, text(heading(OutcomeColumn))),
            // A row counts at most one cancel: a cancel ends its port.
            text(QStringLiteral("000 passed, 000 failed, 1 canceled"))};
}

QSize UnitRowsView::sizeHint() const {
    int width = 0;
    for (int w : defaultColumnWidths())
        width += w;
    const int row =
        m_rows.isEmpty() ? fontMetrics().height() * 2 : m_rows.first()->sizeHint().height();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return {width + scrollBar, m_header->sizeHint().height() + row * 6};
}

void UnitRowsView::setTickingEnabled(bool enabled) {
    m_tickingEnabled = enabled;
    for (QCheckBox* box : checkBoxes())
        box->setEnabled(enabled);
}

void UnitRowsView::rebuild() {
    qDeleteAll(m_rows);
    m_rows.clear();
    auto* layout = static_cast<QVBoxLayout*>(m_container->layout());
    for (int i = 0; i < m_model->count(); ++i) {
        auto* row = new UnitRowWidget(m_header, m_container);
        row->showRow(m_model->row(i));
        row->checkBox()->setEnabled(m_tickingEnabled);
        row->checkBox()->installEventFilter(this);
        connect(row->checkBox(), &QCheckBox::toggled, this, [this, i](bool ticked) {
            if (m_model->row(i).ticked == ticked)
                return;
            m_model->setTicked(i, ticked);
            Q_EMIT tickToggled(i);
        });
        layout->insertWidget(i, row);
        m_rows << row;
    }
    placeRows();
}

void UnitRowsView::placeRows() {
    m_container->setMinimumWidth(m_header->length());
    for (UnitRowWidget* row : std::as_const(m_rows)) {
        row->setFixedHeight(row->sizeHint().height());
        row->place();
    }
}

// A row reached with the Tab key is scrolled into view.
bool UnitRowsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* box = qobject_cast<QCheckBox*>(watched))
            m_scroll->ensureWidgetVisible(box);
    }
    return QWidget::eventFilter(watched, event);
}
