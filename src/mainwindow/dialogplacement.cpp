/*
 * Places a dialog relative to the main window, or to the screen's top when there is none.
 */
#include "mainwindow/dialogplacement.h"

#include <QScreen>
#include <QWidget>

void placeBelowMainWindow(QWidget* dialog, const QWidget* mainWindow) {
    QScreen* screen = mainWindow ? mainWindow->screen() : dialog->screen();
    if (!screen)
        return;
    dialog->adjustSize();
    // At 96 dots per inch this is 66.7, rounded to 67 pixels.
    const int below = qRound(1000.0 / 1440.0 * screen->logicalDotsPerInchY());
    const int top = (mainWindow ? mainWindow->frameGeometry().top() : 0) + below;
    const QRect area = screen->geometry();
    const int left = area.left() + (area.width() - dialog->frameGeometry().width()) / 2;
    dialog->move(left, top);
}
