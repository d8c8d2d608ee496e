// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a dialog opened from the main window goes: its top edge 1000 twips (1000/1440 inch at
// the screen's logical resolution) below the main window's top edge, centred horizontally on
// the screen. mainFrame is the main window's outer rectangle, screen the screen's rectangle,
// box the dialog's outer size.
QPoint dialogPlacement(const QRect& mainFrame, const QRect& screen, QSize box, qreal logicalDpiY);

// Moves `dialog` there. Without a main window the dialog is centred on the primary screen.
void PlaceBelowMainWindow(QWidget* dialog, const QWidget* mainWindow);
