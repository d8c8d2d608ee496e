// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QGroupBox;
class QPushButton;
class QRadioButton;

// The Options dialog: whether image files open in the program from the desktop, whether a
// launcher sits on the desktop, whether to offer a verification after a Download, and what the
// activity log records. Opening shows the stored settings; OK stores all four and applies the
// two desktop settings at once; Cancel changes nothing.
class frmOptions : public QDialog {
    Q_OBJECT

public:
    // The log-option buttons by index: Disable, Summary, All.
    enum LogOptionIndex { LogDisable = 0, LogSummary = 1, LogAll = 2, LogOptionCount };

    explicit frmOptions(QWidget* parent = nullptr);

    QGroupBox* Frame2 = nullptr;
    QCheckBox* chkFlashMenu = nullptr;
    QCheckBox* chkDesktop = nullptr;
    QGroupBox* Frame4 = nullptr;
    QCheckBox* chkVerify = nullptr;
    QGroupBox* Frame3 = nullptr;
    QRadioButton* optLogOption[LogOptionCount] = {};
    QFrame* Frame1 = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    // Shows the stored settings in the controls.
    void loadSettings();

private:
    void buildControls();
    void LoadLogOption();
    void cmdOK_Click();
};

// Opens the Options dialog modally below the main window.
void ShowOptionsDialog(QWidget* mainWindow);
