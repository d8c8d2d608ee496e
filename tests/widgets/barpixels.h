// SPDX-License-Identifier: MIT
#pragma once

#include "widgets/percentbar.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

// Pixel helpers for the bar tests. Images are compared in one format so that a painted
// widget and a rendered image can be compared pixel for pixel.
namespace BarPixels {

// The bar's colours in the tests, and the shades of its frame and outline.
inline const QColor kBack(0xF0, 0xE0, 0x10);
inline const QColor kFore(0x10, 0x20, 0xC0);
inline const QColor kDark(0x80, 0x80, 0x80);
inline const QColor kWhite(0xFF, 0xFF, 0xFF);
inline const QColor kLight(0xC0, 0xC0, 0xC0);
// The bar's size in the tests. R = 200, so the bar ends at 2 * percent.
constexpr int kWidth = 201;
constexpr int kHeight = 30;

inline QImage Shot(PercentBar& bar) {
    return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A font that draws every pixel in one of two colours, so covered text is an exact swap.
inline QFont SharpFont(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

inline bool Same(const QImage& image, int x, int y, const QColor& color) {
    return image.pixelColor(x, y).rgb() == color.rgb();
}

// The last column of `row`, counted from `first`, up to which every pixel has `color`;
// first - 1 when the first pixel already differs.
inline int RunEnd(const QImage& image, int row, int first, int last, const QColor& color) {
    int x = first;
    while (x <= last && Same(image, x, row, color))
        ++x;
    return x - 1;
}

// The smallest rectangle holding every pixel where the two images differ.
inline QRect Difference(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace BarPixels
