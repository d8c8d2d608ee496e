// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class frmActivity;

// The Find dialog of the activity log viewer. It offers the viewer's FindText when it opens
// and, when it closes, writes the viewer's FindText and MatchCase: the typed text after Find,
// an empty text after Cancel (or Esc, or the window's close button).
class frmActivityFind : public QDialog {
    Q_OBJECT

public:
    explicit frmActivityFind(frmActivity* viewer);

    QLabel* Label1;
    QLineEdit* txtFind;
    QCheckBox* chkMatch;
    QPushButton* cmdFind;
    QPushButton* cmdCancel;

public Q_SLOTS:
    void txtFind_Change();
    void txtFind_Enter();
    void cmdFind_Click();
    void cmdCancel_Click();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();

    frmActivity* m_viewer;
    bool m_placed = false;
};
