// SPDX-License-Identifier: MIT
#include "mainwindow/statuslabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

StatusLabel::StatusLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &StatusLabel::endPause);
}

void StatusLabel::endPause() {
    setUpdatesEnabled(true); // draws the text set meanwhile
    m_lastDrawn.start();
}

void StatusLabel::setWidthTexts(const QStringList& texts) {
    m_widthTexts = texts;
    updateGeometry();
}

void StatusLabel::fixToLayout() {
    setFixedSize(size());
}

void StatusLabel::freeLayout() {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void StatusLabel::showText(const QString& text) {
    if (text == this->text())
        return;
    if (m_pause.isActive()) {
        setText(text);
    } else if (m_lastDrawn.isValid() && m_lastDrawn.elapsed() < RepaintPaceMs) {
        setUpdatesEnabled(false);
        setText(text);
        m_pause.start(int(RepaintPaceMs - m_lastDrawn.elapsed()));
    } else {
        setText(text);
        m_lastDrawn.start();
    }
}

void StatusLabel::setBlinkOff(bool off) {
    if (off == m_blinkOff)
        return;
    m_blinkOff = off;
    update();
}

QSize StatusLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& text : m_widthTexts)
        widest = qMax(widest, metrics.horizontalAdvance(text));
    const QMargins margins = contentsMargins();
    // A little room beyond the advance, as glyphs may reach past it.
    const int width =
        widest + metrics.averageCharWidth() + margins.left() + margins.right() + 2 * margin();
    size.setWidth(qMax(size.width(), width));
    return size;
}

QSize StatusLabel::sizeHint() const {
    return minimumSizeHint().expandedTo(QSize(0, QLabel::sizeHint().height()));
}

bool StatusLabel::event(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    return QLabel::event(event);
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    if (m_blinkOff)
        return; // the background is the parent's: the line is empty for this blink
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics(font());
    // Measured here, where the text is laid out for drawing anyway, not for every text set.
    const bool cut = metrics.horizontalAdvance(text()) > room.width();
    const QString tip = cut ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
    if (!cut) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, room, int(alignment()), option.palette, isEnabled(),
                          metrics.elidedText(text(), Qt::ElideRight, room.width()),
                          foregroundRole());
}
