// SPDX-License-Identifier: MIT
#include "runner/gui/outcomelabel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace {

constexpr int Gap = 4; // between the icon and the word

QColor discColor(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Succeeded:
        return QColor(0x2E, 0x7D, 0x32);
    case OutcomeKind::Canceled:
        return QColor(0x61, 0x61, 0x61);
    case OutcomeKind::Failed:
        break;
    }
    return QColor(0xC6, 0x28, 0x28);
}

} // namespace

QPixmap outcomePixmap(OutcomeKind kind, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, size - 1.0, size - 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(discColor(kind));
    painter.drawEllipse(disc);

    QPen pen(Qt::white, qMax(1.5, size / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal s = size;
    switch (kind) {
    case OutcomeKind::Succeeded: {
        QPainterPath tick;
        tick.moveTo(s * 0.27, s * 0.52);
        tick.lineTo(s * 0.44, s * 0.69);
        tick.lineTo(s * 0.74, s * 0.34);
        painter.drawPath(tick);
        break;
    }
    case OutcomeKind::Failed:
        painter.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
        painter.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
        break;
    case OutcomeKind::Canceled:
        painter.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
        break;
    }
    return pixmap;
}

OutcomeLabel::OutcomeLabel(QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void OutcomeLabel::setOutcome(OutcomeKind kind) {
    if (m_shown && m_kind == kind)
        return;
    m_shown = true;
    m_kind = kind;
    setText(outcomeText(kind));
    updateGeometry();
    update();
}

void OutcomeLabel::clearOutcome() {
    if (!m_shown)
        return;
    m_shown = false;
    setText(QString());
    update();
}

int OutcomeLabel::iconSize() const {
    return fontMetrics().height();
}

QSize OutcomeLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // As wide as the longest word, so the column does not jump when the outcome changes.
    int word = 0;
    for (OutcomeKind kind : {OutcomeKind::Succeeded, OutcomeKind::Failed, OutcomeKind::Canceled})
        word = qMax(word, metrics.horizontalAdvance(outcomeText(kind)));
    return {iconSize() + Gap + word, metrics.height()};
}

void OutcomeLabel::paintEvent(QPaintEvent*) {
    if (!m_shown)
        return;
    QPainter painter(this);
    const int icon = iconSize();
    const QRect area = contentsRect();
    const int top = area.top() + (area.height() - icon) / 2;
    painter.drawPixmap(area.left(), top, outcomePixmap(m_kind, icon, devicePixelRatioF()));
    const QRect textArea = area.adjusted(icon + Gap, 0, 0, 0);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
}
