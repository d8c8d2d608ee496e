// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QRadioButton;
class QPushButton;

// Asks how much memory the unit holds before an Upload. OK writes the number of 256-byte
// blocks to read into the caller's count and remembers the choice in the settings; Cancel
// writes 0, and so do Escape and the close box, which mean Cancel.
class frmChipSelect : public QDialog {
    Q_OBJECT

public:
    frmChipSelect(qint16& uploadBlockCount, QWidget* owner);

    // Block count of option 0 to 3: 256, 1024, 2048, 4096.
    static qint16 blockCount(int index);
    // The option a stored setting selects: its number rounded half to even when that is
    // 0 to 3, otherwise option 2.
    static int indexForStoredValue(const QString& stored);

    int selectedIndex() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void cmdOK_Click();
    void cmdCancel_Click();

    QWidget* mainWindow;
    qint16& count;
    QRadioButton* optChipSize[4];
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
};
