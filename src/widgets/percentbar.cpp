// SPDX-License-Identifier: MIT
#include "widgets/percentbar.h"

#include "widgets/percentbaraccessible.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>

#include <algorithm>
#include <limits>

namespace {

// Draws a percentage bar into an image and shows that image in a widget. The setters keep the
// state, DrawBar turns it into a PercentBarLook and renders it, and paintEvent only copies the
// finished image. A changed property is therefore visible only after the next DrawBar, which
// setBackColor, setValue and showEvent call.
const QColor EdgeDark(0x80, 0x80, 0x80);
const QColor EdgeLight(0xFF, 0xFF, 0xFF);
const QColor InnerOutline(0xC0, 0xC0, 0xC0);

bool fitsInt16(int value) {
    return value >= std::numeric_limits<qint16>::min() &&
           value <= std::numeric_limits<qint16>::max();
}

// Fills the rectangle between two corner points, both included, in either order.
void fillBetween(QPainter& painter, QPoint a, QPoint b, const QColor& color) {
    painter.fillRect(QRect(a, b).normalized(), color);
}

// Centres the text; text wider than the widget gets a negative x and is cut at both ends. QPainter
// takes the baseline as y, hence the added ascent. Both passes of renderPercentBar must get the
// same position, or the two colours would not line up.
void drawText(QPainter& painter, const PercentBarLook& look, QSize size) {
    const QFontMetrics metrics(look.font);
    const int x = (size.width() - metrics.horizontalAdvance(look.text)) / 2;
    const int y = (size.height() - metrics.height()) / 2;
    painter.drawText(QPoint(x, y + metrics.ascent()), look.text);
}

// The bar covers the columns from 1 up to this one.
int barRight(int right, int percent) {
    // Adding 50 rounds to the nearest column: right = 199 at 50 percent gives 10000 / 100 = 100,
    // where plain division gives 99. At 100 percent the result is exactly right.
    return (right * percent + 50) / 100;
}

void drawFrame(QPainter& painter, int right, int bottom) {
    fillBetween(painter, {right, 1}, {right, bottom}, EdgeLight);
    fillBetween(painter, {1, bottom}, {right, bottom}, EdgeLight);
    fillBetween(painter, {0, 0}, {right, 0}, EdgeDark);
    fillBetween(painter, {0, 0}, {0, bottom}, EdgeDark);
    fillBetween(painter, {1, 1}, {right - 1, 1}, InnerOutline);
    fillBetween(painter, {1, bottom - 1}, {right - 1, bottom - 1}, InnerOutline);
    fillBetween(painter, {1, 1}, {1, bottom - 1}, InnerOutline);
    fillBetween(painter, {right - 1, 1}, {right - 1, bottom - 1}, InnerOutline);
}

QAccessibleInterface* percentBarAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("PercentBar") && object && object->isWidgetType())
        return new PercentBarAccessible(static_cast<PercentBar*>(object));
    return nullptr;
}

} // namespace

PercentBarAccessible::PercentBarAccessible(PercentBar* bar)
    : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

void* PercentBarAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    // Nothing can be done to a bar: it shows what the program sets.
    if (type == QAccessible::ActionInterface)
        return nullptr;
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State PercentBarAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.focusable = false;
    if (showsNothing())
        state.invisible = true;
    return state;
}

QString PercentBarAccessible::text(QAccessible::Text kind) const {
    switch (kind) {
    case QAccessible::Value:
        return showsNothing() ? QString() : bar()->shownText();
    case QAccessible::Description:
        // Only the widget's own description: the tooltip is not read in its place.
        return bar()->accessibleDescription();
    default:
        return QAccessibleWidget::text(kind);
    }
}

QVariant PercentBarAccessible::currentValue() const {
    return showsNothing() ? 0 : bar()->shownPercent();
}

PercentBar* PercentBarAccessible::bar() const {
    return static_cast<PercentBar*>(widget());
}

// Hidden (itself or a parent, short of the window, which may simply not be shown yet), or drawn
// in one colour.
bool PercentBarAccessible::showsNothing() const {
    return !bar()->isVisibleTo(bar()->window()) || bar()->shownBlank();
}

// The subtraction from 100 makes the result round up: 1 of 3 gives 100 - 200 / 3 = 34, and 1 of
// 1000 already gives 1. Values above max count as 100, while negative values give a negative
// percentage.
int percentOf(int value, int max) {
    if (max <= 0)
        return 0;
    const int v = std::min(value, max);
    // max - v is never negative here, so integer division rounds toward minus infinity.
    return 100 - (max - v) * 100 / max;
}

QString percentBarText(const QString& caption, int value, int max) {
    // The match is case-sensitive: "progressBar" shows the number, "progressbar" shows itself.
    if (caption.contains(QLatin1String("Bar")))
        return QString::number(percentOf(value, max)) + QLatin1Char('%');
    return caption;
}

QImage renderPercentBar(const PercentBarLook& look, QSize size, qreal devicePixelRatio) {
    if (size.isEmpty())
        return {};
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Must precede the painter, which then works in widget coordinates: a 200 by 20 widget at
    // ratio 2 has 400 by 40 pixels, yet right stays 199.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(look.backColor);

    const int right = size.width() - 1;
    const int bottom = size.height() - 1;
    QPainter painter(&image);
    painter.setFont(look.font);
    painter.setPen(look.foreColor);
    drawText(painter, look, size);

    if (look.percent > 0) {
        // Inside the bar the colours swap: the bar in the foreground colour, the text that
        // lies over it in the background colour.
        const QRect bar = QRect(QPoint(1, 1), QPoint(barRight(right, look.percent), bottom));
        painter.setClipRect(bar.normalized());
        painter.fillRect(bar.normalized(), look.foreColor);
        painter.setPen(look.backColor);
        drawText(painter, look, size);
        // The frame lies partly outside the bar and would otherwise be clipped to it.
        painter.setClipping(false);
    }
    // Comes last because the bar fill runs over the left and bottom lines, and at 100 percent over
    // the right ones too.
    drawFrame(painter, right, bottom);
    return image;
}

PercentBar::PercentBar(QWidget* parent)
    : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(percentBarAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor PercentBar::BackColor() const {
    return m_backColor.value_or(palette().color(QPalette::Button));
}

QColor PercentBar::ForeColor() const {
    return m_foreColor.value_or(palette().color(QPalette::ButtonText));
}

QString PercentBar::Caption() const {
    if (m_caption)
        return *m_caption;
    return objectName().isEmpty() ? QStringLiteral("PercentBar") : objectName();
}

void PercentBar::setBackColor(const QColor& color) {
    m_backColor = color;
    DrawBar(m_value, m_max);
}

void PercentBar::setForeColor(const QColor& color) {
    m_foreColor = color;
}

void PercentBar::setCaption(const QString& caption) {
    m_caption = caption;
}

// Rejected values are dropped silently. The stored value is not adjusted: with a value of 80 and a
// new maximum of 50, percentOf caps the next drawing at 100.
void PercentBar::setMax(int max) {
    if (max > m_min && max >= 0 && fitsInt16(max))
        m_max = max;
}

// The minimum only limits what setMax accepts; the percentage is always counted from zero.
void PercentBar::setMin(int min) {
    if (min < m_max && min >= 0)
        m_min = min;
}

void PercentBar::setValue(int value) {
    // A value above the maximum is ignored, not clamped, so raise the maximum first. The 16-bit
    // limits also keep the multiplication in percentOf within an int.
    if (value > m_max || !fitsInt16(value))
        return;
    m_value = value;
    DrawBar(m_value, m_max);
}

QSize PercentBar::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("100%")) * 4, metrics.height() + 8};
}

void PercentBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Area the drawn image does not cover (after the bar grew) shows the background colour.
    painter.fillRect(event->rect(), BackColor());
    if (!m_image.isNull())
        painter.drawImage(QPoint(0, 0), m_image);
}

void PercentBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    DrawBar(m_value, m_max);
}

void PercentBar::DrawBar(int value, int max) {
    PercentBarLook look;
    look.backColor = BackColor();
    look.foreColor = ForeColor();
    look.font = font();
    look.text = percentBarText(Caption(), value, max);
    look.percent = percentOf(value, max);
    // Drawn anew only when something it shows has changed: a block counter sets the value far
    // more often than the percentage moves.
    const bool same = !m_image.isNull() && look.backColor == m_drawn.backColor &&
                      look.foreColor == m_drawn.foreColor && look.font == m_drawn.font &&
                      look.text == m_drawn.text && look.percent == m_drawn.percent &&
                      m_image.deviceIndependentSize().toSize() == size() &&
                      m_image.devicePixelRatio() == devicePixelRatioF();
    if (!same) {
        m_image = renderPercentBar(look, size(), devicePixelRatioF());
        m_drawn = look;
        update();
    }

    // In one colour neither the bar nor the text can be seen.
    const bool blank = look.backColor == look.foreColor;
    const int percent = blank ? 0 : std::clamp(look.percent, 0, 100);
    const QString text = blank ? QString() : look.text;
    const bool blankChanged = blank != m_shownBlank;
    if (percent == m_shownPercent && text == m_shownText && !blankChanged)
        return;
    m_shownPercent = percent;
    m_shownText = text;
    m_shownBlank = blank;
    // Costs nothing while no assistive tool listens.
    if (QAccessible::isActive()) {
        if (blankChanged) {
            QAccessible::State changed;
            changed.invisible = true;
            QAccessibleStateChangeEvent change(this, changed);
            QAccessible::updateAccessibility(&change);
        }
        QAccessibleValueChangeEvent change(this, percent);
        QAccessible::updateAccessibility(&change);
    }
}
