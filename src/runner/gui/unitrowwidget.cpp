// SPDX-License-Identifier: MIT
#include "runner/gui/unitrowwidget.h"

#include "engine/flashmessages.h"
#include "runner/gui/outcomelabel.h"
#include "widgets/percentbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>

#include <iterator>

namespace {

constexpr int CellMargin = 4;
constexpr int RowPadding = 4;

const QColor BarBackColor(0xFF, 0xFF, 0xFF);
const QColor BarForeColor(0x00, 0x00, 0x80);
// A bar that stopped at a failure or a cancel: the colours of the outcome's icon, and a caption
// that says it in words.
const QColor FailedForeColor(0xC6, 0x28, 0x28);
const QColor CanceledForeColor(0x61, 0x61, 0x61);

// A label that shows as much of its text as fits, cut in the middle or at the end with "...",
// and the whole text as its tool tip and to assistive tools.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent)
        : QLabel(parent)
        , m_mode(mode) {
        setTextFormat(Qt::PlainText);
    }

    void setFullText(const QString& text) {
        if (text == m_full)
            return;
        m_full = text;
        setAccessibleName(text);
        elide();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        const QString shown = fontMetrics().elidedText(m_full, m_mode, contentsRect().width());
        setText(shown);
        setToolTip(shown == m_full ? QString() : m_full);
    }

    Qt::TextElideMode m_mode;
    QString m_full;
};

QAccessibleInterface* rowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("UnitRowWidget") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

UnitRowWidget::UnitRowWidget(const QHeaderView* header, QWidget* parent)
    : QWidget(parent)
    , m_header(header)
    , m_check(new QCheckBox(this))
    , m_device(new ElidedLabel(Qt::ElideMiddle, this))
    , m_state(new ElidedLabel(Qt::ElideRight, this))
    , m_bar(new PercentBar(this))
    , m_elapsed(new QLabel(this))
    , m_timeLeft(new QLabel(this))
    , m_outcome(new OutcomeLabel(this))
    , m_units(new QLabel(this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    for (QLabel* label : {m_elapsed, m_timeLeft, m_units})
        label->setTextFormat(Qt::PlainText);
    m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bar->setMinimumHeight(m_bar->sizeHint().height());
}

QLabel* UnitRowWidget::stateLabel() const {
    return m_state;
}

QSize UnitRowWidget::sizeHint() const {
    int height = 0;
    const QWidget* const cells[] = {m_check,   m_device,   m_state,   m_bar,
                                    m_elapsed, m_timeLeft, m_outcome, m_units};
    for (const QWidget* cell : cells)
        height = qMax(height, cell->sizeHint().height());
    return {m_header->length(), height + 2 * RowPadding};
}

void UnitRowWidget::showRow(const UnitRow& row) {
    if (m_label != row.port.label) {
        m_label = row.port.label;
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
        setAccessibleName(name);
    }
    if (m_check->isChecked() != row.ticked)
        m_check->setChecked(row.ticked);
    static_cast<ElidedLabel*>(m_device)->setFullText(row.port.device);
    auto* state = static_cast<ElidedLabel*>(m_state);
    if (state->fullText() != row.state) {
        state->setFullText(row.state);
        setAccessibleDescription(row.state);
        m_check->setAccessibleDescription(row.state);
    }
    const QString elapsed =
        row.elapsedMs < 0 ? QString() : FlashMessages::elapsedText(row.elapsedMs);
    if (m_elapsed->text() != elapsed)
        m_elapsed->setText(elapsed);
    if (m_timeLeft->text() != row.timeLeft)
        m_timeLeft->setText(row.timeLeft);
    const QString units = unitCountsText(row);
    if (m_units->text() != units) {
        m_units->setText(units);
        m_units->setAccessibleName(units);
    }
    if (row.outcome)
        m_outcome->setOutcome(row.outcome->kind);
    else
        m_outcome->clearOutcome();
    const QString outcome = outcomeLine(row);
    if (m_outcome->accessibleDescription() != outcome) {
        m_outcome->setAccessibleDescription(outcome);
        m_outcome->setToolTip(outcome);
    }
    showBar(row);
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
    QColor fore = BarForeColor;
    QColor back = BarBackColor;
    switch (row.bar) {
    case UnitRow::Bar::Blank:
        fore = back = palette().color(QPalette::Window);
        break;
    case UnitRow::Bar::Failed:
        fore = FailedForeColor;
        break;
    case UnitRow::Bar::Canceled:
        fore = CanceledForeColor;
        break;
    case UnitRow::Bar::Drawn:
        break;
    }
    const bool stopped = row.bar == UnitRow::Bar::Failed || row.bar == UnitRow::Bar::Canceled;
    m_bar->setAccessibleDescription(stopped ? text : QString());
    m_bar->setCaption(text);
    m_bar->setForeColor(fore);
    m_bar->setValue(row.barValue);
    m_bar->setBackColor(back); // draws
}

void UnitRowWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void UnitRowWidget::place() {
    QWidget* const cells[] = {m_check,   m_device,   m_state,   m_bar,
                              m_elapsed, m_timeLeft, m_outcome, m_units};
    for (int column = 0; column < int(std::size(cells)); ++column) {
        QWidget* cell = cells[column];
        const int x = m_header->sectionPosition(column) + CellMargin;
        const int width = qMax(0, m_header->sectionSize(column) - 2 * CellMargin);
        const int cellHeight = qMin(height() - 2, cell->sizeHint().height());
        cell->setGeometry(x, (height() - cellHeight) / 2, width, cellHeight);
    }
}
