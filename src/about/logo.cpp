// SPDX-License-Identifier: MIT
#include "about/logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Without a pen the badge has no outline. The corner radius is 18% of the side, about 11 pixels
// for a 64 pixel logo.
void drawBadge(QPainter& painter, const QRectF& area) {
    QLinearGradient fill(area.topLeft(), area.bottomRight());
    fill.setColorAt(0.0, QColor(0x1F, 0x6F, 0x8B));
    fill.setColorAt(1.0, QColor(0x0B, 0x2F, 0x44));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, area.width() * 0.18, area.height() * 0.18);
}

// A "K" whose arms end in a signal wave: the unit talks over a serial line.
void drawMark(QPainter& painter, const QRectF& area) {
    // All points and pen widths are fractions of the width, for both axes, so the area has to be
    // square.
    const qreal s = area.width();
    QPen pen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF origin = area.topLeft();
    painter.drawLine(origin + QPointF(s * 0.30, s * 0.22), origin + QPointF(s * 0.30, s * 0.78));
    painter.drawLine(origin + QPointF(s * 0.32, s * 0.52), origin + QPointF(s * 0.62, s * 0.22));
    painter.drawLine(origin + QPointF(s * 0.40, s * 0.45), origin + QPointF(s * 0.66, s * 0.78));

    // Starts exactly where the upper arm ends, so the two strokes join.
    QPainterPath wave(origin + QPointF(s * 0.62, s * 0.22));
    wave.cubicTo(origin + QPointF(s * 0.70, s * 0.12), origin + QPointF(s * 0.76, s * 0.34),
                 origin + QPointF(s * 0.84, s * 0.24));
    pen.setColor(QColor(0xF2, 0xB1, 0x34));
    pen.setWidthF(s * 0.06);
    // The painter holds its own copy of the pen, so the changed colour and width count only once
    // it is set again.
    painter.setPen(pen);
    painter.drawPath(wave);
}

} // namespace

QPixmap kestrovaLogo(int size, qreal devicePixelRatio) {
    // Size 64 at ratio 2 gives 128 by 128 real pixels. With the ratio set before the painter
    // starts, drawing still uses coordinates from 0 to 64.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the corners outside the badge are never painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0.5, 0.5, size - 1.0, size - 1.0);
    drawBadge(painter, area);
    drawMark(painter, area);
    return pixmap;
}
