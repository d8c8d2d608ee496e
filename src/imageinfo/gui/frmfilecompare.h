// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The File Compare dialog: the user picks two files and compares them byte by byte.
// Files are picked through UserDialogs; the dialog never writes the last-used folder.
class frmFileCompare : public QDialog {
    Q_OBJECT

public:
    // `mainWindow` places the dialog (its top edge 1000 twips below the main window's) and
    // is its parent.
    explicit frmFileCompare(QWidget* mainWindow = nullptr);

    QGroupBox* Frame1;
    QLabel* Label1[2];
    QLineEdit* txtFile1;
    QLineEdit* txtFile2;
    QPushButton* cmdFile1;
    QPushButton* cmdFile2;
    QPushButton* cmdCompare;
    QPushButton* cmdClose;
    QLabel* lblStatus;

public Q_SLOTS:
    void cmdFile1_Click();
    void cmdFile2_Click();
    void cmdCompare_Click();
    void cmdClose_Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void chooseFile(int number, QLineEdit* box);
    // Compare is enabled exactly while both boxes hold a path.
    void updateCompareButton();
    bool checkInputs();
    void refuse(const QString& title, const QString& message, QLineEdit* focus);

    bool m_placed = false;
};
