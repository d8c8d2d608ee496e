// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowwidget.h"

#include "engine/flashmessages.h"
#include "runner/gui/outcomelabel.h"
#include "runner/gui/rowcells.h"
#include "runner/gui/unitrowsview.h"

#include <QAccessible>
#include <QHeaderView>
#include <QPainter>

namespace {

constexpr int CellMargin = 4;
constexpr int RowPadding = 4;

// The background of a row whose unit waits for its power cycle.
const QColor PowerCycleBackColor(0xFF, 0xE8, 0xB0);

} // namespace

UnitRowWidget::UnitRowWidget(const QHeaderView* header, QWidget* parent)
    : QWidget(parent)
    , m_header(header)
    , m_check(new RowCheckBox(this))
    , m_outcome(new OutcomeLabel(this))
    , m_state(new CellText(Qt::ElideRight, this))
    , m_bar(new RowBar(this))
    , m_elapsed(new CellText(Qt::ElideRight, this))
    , m_timeLeft(new CellText(Qt::ElideRight, this))
    , m_units(new CellText(Qt::ElideRight, this))
    , m_speed(new CellText(Qt::ElideRight, this))
    , m_unitId(new CellText(Qt::ElideRight, this))
    , m_device(new CellText(Qt::ElideMiddle, this)) {
    m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bar->setMinimumHeight(m_bar->sizeHint().height());
}

QWidget* UnitRowWidget::cell(int column) const {
    switch (column) {
    case UnitRowsView::PortColumn:
        return m_check;
    case UnitRowsView::OutcomeColumn:
        return m_outcome;
    case UnitRowsView::StateColumn:
        return m_state;
    case UnitRowsView::ProgressColumn:
        return m_bar;
    case UnitRowsView::ElapsedColumn:
        return m_elapsed;
    case UnitRowsView::TimeLeftColumn:
        return m_timeLeft;
    case UnitRowsView::UnitsColumn:
        return m_units;
    case UnitRowsView::SpeedColumn:
        return m_speed;
    case UnitRowsView::UnitIdColumn:
        return m_unitId;
    case UnitRowsView::DeviceColumn:
        return m_device;
    default:
        return nullptr;
    }
}

int UnitRowWidget::columnOf(const QObject* object) const {
    for (int column = 0; column < UnitRowsView::ColumnCount; ++column) {
        if (cell(column) == object)
            return column;
    }
    return -1;
}

CellText* UnitRowWidget::textCell(int column) const {
    return qobject_cast<CellText*>(cell(column));
}

QCheckBox* UnitRowWidget::checkBox() const {
    return m_check;
}

PercentBar* UnitRowWidget::bar() const {
    return m_bar;
}

QString UnitRowWidget::cellText(int column) const {
    switch (column) {
    case UnitRowsView::PortColumn:
        return m_row.port.label;
    case UnitRowsView::OutcomeColumn:
        return m_outcome->text();
    case UnitRowsView::ProgressColumn:
        return m_bar->shownText();
    default:
        if (const CellText* text = textCell(column))
            return text->text();
        return QString();
    }
}

QSize UnitRowWidget::sizeHint() const {
    int height = 0;
    for (int column = 0; column < UnitRowsView::ColumnCount; ++column)
        height = qMax(height, cell(column)->sizeHint().height());
    return {m_header->length(), height + 2 * RowPadding};
}

void UnitRowWidget::tellChanged(QWidget* changed) {
    if (!m_firstShown || !QAccessible::isActive())
        return;
    QAccessibleEvent event(changed, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void UnitRowWidget::showRow(const UnitRow& row) {
    if (!m_firstShown || m_row.port.label != row.port.label) {
        const QString name = row.port.label;
        setObjectName(QStringLiteral("row") + name);
        m_check->setObjectName(QStringLiteral("chk") + name);
        m_check->setText(name);
        m_check->setAccessibleName(name);
        m_bar->setObjectName(QStringLiteral("bar") + name);
        m_bar->setAccessibleName(name + QStringLiteral(" progress"));
        m_state->setObjectName(QStringLiteral("lblState") + name);
        m_outcome->setObjectName(QStringLiteral("lblOutcome") + name);
        m_units->setObjectName(QStringLiteral("lblUnits") + name);
    }
    const bool wasCycling = m_row.powerCycle;
    const QString outcomeBefore = m_outcome->text();
    m_row = row;
    if (m_check->isChecked() != row.ticked)
        m_check->setChecked(row.ticked);

    if (m_state->setText(row.state)) {
        // The whole line, also where the column cuts it.
        m_check->setToolTip(row.state);
        tellChanged(m_state);
    }
    m_state->setEmphasis(row.powerCycle);
    // The clocks are told as they tick too: screen readers keep the names they were told and
    // would read a time that is long gone.
    if (m_elapsed->setText(row.elapsedMs < 0 ? QString()
                                             : FlashMessages::elapsedText(row.elapsedMs)))
        tellChanged(m_elapsed);
    if (m_timeLeft->setText(row.timeLeft))
        tellChanged(m_timeLeft);
    if (m_units->setText(unitCountsText(row)))
        tellChanged(m_units);
    if (m_speed->setText(lineSpeedText(row.lineSpeed)))
        tellChanged(m_speed);
    if (m_unitId->setText(unitIdText(row.unitId)))
        tellChanged(m_unitId);
    if (m_device->setText(row.port.device))
        tellChanged(m_device);

    if (row.outcome)
        m_outcome->setOutcome(row.outcome->kind);
    else
        m_outcome->clearOutcome();
    m_outcome->setPowerCycle(row.powerCycle);
    const QString reason = outcomeLine(row);
    if (m_outcome->toolTip() != reason)
        m_outcome->setToolTip(reason);
    if (m_outcome->text() != outcomeBefore)
        tellChanged(m_outcome);
    if (row.powerCycle != wasCycling)
        update();
    showBar(row);
    m_firstShown = true;
}

// The bar as the main window draws its own while the unit runs: blank (in the window's colours)
// until the unit answers, then the percentage, "Please wait..." or "100%" in dark blue on white.
// After a failure or a cancel it stays where the run stopped, filled in the outcome's colour,
// its caption saying so ("Failed at 47%"), which is its accessible description too.
void UnitRowWidget::showBar(const UnitRow& row) {
    const QString text = barText(row);
    if (m_barShown && row.bar == m_barLook && text == m_barText)
        return;
    m_barShown = true;
    m_barLook = row.bar;
    m_barText = text;
    QColor fore = RunBarForeColor;
    QColor back = RunBarBackColor;
    switch (row.bar) {
    case UnitRow::Bar::Blank:
        fore = back = palette().color(QPalette::Window);
        break;
    case UnitRow::Bar::Failed:
        fore = outcomeColor(OutcomeKind::Failed);
        break;
    case UnitRow::Bar::Canceled:
        fore = outcomeColor(OutcomeKind::Canceled);
        break;
    case UnitRow::Bar::Drawn:
        break;
    }
    const bool stopped = row.bar == UnitRow::Bar::Failed || row.bar == UnitRow::Bar::Canceled;
    // Told once: setting the same description again would tell it again.
    if (const QString caption = stopped ? text : QString();
        m_bar->accessibleDescription() != caption)
        m_bar->setAccessibleDescription(caption);
    m_bar->setCaption(text);
    m_bar->setForeColor(fore);
    m_bar->setValue(row.barValue);
    m_bar->setBackColor(back); // draws
}

void UnitRowWidget::paintEvent(QPaintEvent*) {
    if (!m_row.powerCycle)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), PowerCycleBackColor);
}

void UnitRowWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void UnitRowWidget::place() {
    for (int column = 0; column < UnitRowsView::ColumnCount; ++column) {
        QWidget* widget = cell(column);
        const int x = m_header->sectionPosition(column) + CellMargin;
        const int width = qMax(0, m_header->sectionSize(column) - 2 * CellMargin);
        const int cellHeight = qMin(height() - 2, widget->sizeHint().height());
        widget->setGeometry(x, (height() - cellHeight) / 2, width, cellHeight);
    }
}
