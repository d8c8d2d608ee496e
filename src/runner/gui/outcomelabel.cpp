// SPDX-License-Identifier: MIT
#include "runner/gui/outcomelabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace {

constexpr int Gap = 4; // between the icon and the word

} // namespace

QColor outcomeColor(OutcomeKind kind) {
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

QPixmap outcomePixmap(OutcomeKind kind, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, size - 1.0, size - 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(outcomeColor(kind));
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

QPixmap powerCyclePixmap(int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xB2, 0x6A, 0x00));
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    const qreal s = size;
    QPen pen(Qt::white, qMax(1.5, s / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A ring open at the top, 300 degrees of it, and the stroke through the gap.
    const QRectF ring(s * 0.27, s * 0.29, s * 0.46, s * 0.46);
    painter.drawArc(ring, 120 * 16, -300 * 16);
    painter.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.5));
    return pixmap;
}

const QString OutcomeLabel::PowerCycleWord = QStringLiteral("Power cycle");

OutcomeLabel::OutcomeLabel(QWidget* parent)
    : QWidget(parent) {}

void OutcomeLabel::setOutcome(OutcomeKind kind) {
    if (m_shown && m_kind == kind)
        return;
    m_shown = true;
    m_kind = kind;
    update();
}

void OutcomeLabel::clearOutcome() {
    if (!m_shown)
        return;
    m_shown = false;
    update();
}

void OutcomeLabel::setPowerCycle(bool waiting) {
    if (waiting == m_powerCycle)
        return;
    m_powerCycle = waiting;
    update();
}

QString OutcomeLabel::text() const {
    if (m_powerCycle)
        return PowerCycleWord;
    return m_shown ? outcomeText(m_kind) : QString();
}

int OutcomeLabel::iconSize() const {
    return fontMetrics().height();
}

QSize OutcomeLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // As wide as the longest word, so the column does not jump when the outcome changes.
    int word = metrics.horizontalAdvance(PowerCycleWord);
    for (OutcomeKind kind : {OutcomeKind::Succeeded, OutcomeKind::Failed, OutcomeKind::Canceled})
        word = qMax(word, metrics.horizontalAdvance(outcomeText(kind)));
    return {iconSize() + Gap + word, metrics.height()};
}

void OutcomeLabel::paintEvent(QPaintEvent*) {
    if (!m_shown && !m_powerCycle)
        return;
    QPainter painter(this);
    const int icon = iconSize();
    const QRect area = contentsRect();
    const int top = area.top() + (area.height() - icon) / 2;
    const qreal dpr = devicePixelRatioF();
    painter.drawPixmap(area.left(), top,
                       m_powerCycle ? powerCyclePixmap(icon, dpr)
                                    : outcomePixmap(m_kind, icon, dpr));
    const QRect textArea = area.adjusted(icon + Gap, 0, 0, 0);
    QFont font = painter.font();
    font.setBold(m_powerCycle);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, textArea.width()));
}
