// SPDX-License-Identifier: MIT
#include "runner/gui/rowcells.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int TextMargin = 2;

} // namespace

FittedBar::FittedBar(QWidget* parent)
    : PercentBar(parent) {
    // A caption with "Bar" in it shows the percentage.
    setCaption(QStringLiteral("Bar"));
}

void FittedBar::resizeEvent(QResizeEvent* event) {
    PercentBar::resizeEvent(event);
    if (isVisible())
        setValue(Value()); // draws at the new size
}

CellText::CellText(Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool CellText::setText(const QString& text) {
    if (text == m_text)
        return false;
    m_text = text;
    update();
    return true;
}

void CellText::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void CellText::setEmphasis(bool emphasis) {
    if (emphasis == m_emphasis)
        return;
    m_emphasis = emphasis;
    update();
}

QFont CellText::shownFont() const {
    QFont shown = font();
    if (m_emphasis)
        shown.setBold(true);
    return shown;
}

QString CellText::shownText() const {
    return QFontMetrics(shownFont()).elidedText(m_text, m_mode, qMax(0, width() - 2 * TextMargin));
}

QSize CellText::sizeHint() const {
    const QFontMetrics metrics(shownFont());
    return {metrics.horizontalAdvance(m_text) + 2 * TextMargin, metrics.height() + 2};
}

QSize CellText::minimumSizeHint() const {
    return {0, QFontMetrics(shownFont()).height() + 2};
}

void CellText::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setFont(shownFont());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect().adjusted(TextMargin, 0, -TextMargin, 0), int(m_alignment), shownText());
}
