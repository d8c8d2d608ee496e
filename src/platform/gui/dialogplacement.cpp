// SPDX-License-Identifier: MIT
#include "platform/gui/dialogplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

// Positions dialogs relative to the main window. PlaceBelowMainWindow gathers the rectangles and
// the resolution from the widgets, and dialogPlacement does the arithmetic on plain values.
constexpr double TwipsPerInch = 1440.0;
constexpr double OffsetTwips = 1000.0;

} // namespace

QPoint dialogPlacement(const QRect& mainFrame, const QRect& screen, QSize box, qreal logicalDpiY) {
    // At 96 dpi this is 1000 * 96 / 1440 = 66.7, rounded to 67 pixels.
    const int offset = static_cast<int>(std::lround(OffsetTwips * logicalDpiY / TwipsPerInch));
    // A second screen need not start at 0: with x 1920, width 1920 and a box 400 wide, left is
    // 1920 + 760 = 2680.
    const int left = screen.x() + (screen.width() - box.width()) / 2;
    return {left, mainFrame.top() + offset};
}

void PlaceBelowMainWindow(QWidget* dialog, const QWidget* mainWindow) {
    QScreen* screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize box = dialog->frameGeometry().size();
    if (!mainWindow) {
        const QRect area = screen->geometry();
        dialog->move(area.x() + (area.width() - box.width()) / 2,
                     area.y() + (area.height() - box.height()) / 2);
        return;
    }
    dialog->move(dialogPlacement(mainWindow->frameGeometry(), screen->geometry(), box,
                                 screen->logicalDotsPerInchY()));
}
