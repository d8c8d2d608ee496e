#pragma once

class QWidget;

// Puts a dialog opened from the main window 1000 twips (1000/1440 inch) below the main
// window's top edge and centres it horizontally on the screen.
void placeBelowMainWindow(QWidget* dialog, const QWidget* mainWindow);
