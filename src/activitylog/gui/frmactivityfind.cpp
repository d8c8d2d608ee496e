// SPDX-License-Identifier: MIT
#include "activitylog/gui/frmactivityfind.h"

#include "activitylog/gui/frmactivity.h"
#include "platform/gui/dialogplacement.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Asks for a search text and a case choice and hands both to the viewer through its public fields.
// The signals are connected before the old search text is filled in, so that setText runs
// txtFind_Change and enables Find. Find stores the fields and accepts; Cancel goes through the
// overridden reject, which empties the search text so that the viewer searches for nothing.
frmActivityFind::frmActivityFind(frmActivity* owner)
    : QDialog(owner)
    , m_viewer(owner) {
    setObjectName(QStringLiteral("frmActivityFind"));
    setWindowTitle(QStringLiteral("Find"));
    setModal(true);
    buildControls();
    connect(txtFind, &QLineEdit::textChanged, this, &frmActivityFind::txtFind_Change);
    connect(txtFind, &QLineEdit::returnPressed, this, &frmActivityFind::txtFind_Enter);
    connect(cmdFind, &QPushButton::clicked, this, &frmActivityFind::cmdFind_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmActivityFind::cmdCancel_Click);
    if (!m_viewer->FindText.isEmpty()) {
        txtFind->setText(m_viewer->FindText);
        txtFind->selectAll();
    }
}

void frmActivityFind::buildControls() {
    Label1 = new QLabel(QStringLiteral("Fi&nd What:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    txtFind = new QLineEdit(this);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    txtFind->setMinimumWidth(220);
    // The buddy lets Alt+N on the label move the focus to the text box.
    Label1->setBuddy(txtFind);
    chkMatch = new QCheckBox(QStringLiteral("Match &Case"), this);
    chkMatch->setObjectName(QStringLiteral("chkMatch"));
    cmdFind = new QPushButton(QStringLiteral("&Find"), this);
    cmdFind->setObjectName(QStringLiteral("cmdFind"));
    // The box starts empty, and an empty search text fires no change signal, so the disabled state
    // has to be set here.
    cmdFind->setEnabled(false);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Enter is handled by txtFind_Enter, so that it finds only while Find is enabled.
    cmdFind->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);

    auto* fields = new QGridLayout;
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(txtFind, 0, 1);
    fields->addWidget(chkMatch, 1, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdFind);
    buttons->addWidget(cmdCancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
}

void frmActivityFind::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get more than one show event; placing it only at the first keeps a position the
    // user has chosen since.
    if (!m_placed) {
        m_placed = true;
        PlaceBelowMainWindow(this, m_viewer);
    }
}

void frmActivityFind::txtFind_Change() {
    // Blanks count as text, so a search for a single space is possible.
    cmdFind->setEnabled(!txtFind->text().isEmpty());
}

void frmActivityFind::txtFind_Enter() {
    if (cmdFind->isEnabled())
        cmdFind_Click();
}

void frmActivityFind::cmdFind_Click() {
    // Both fields are written before accept, because the viewer reads them as soon as exec
    // returns.
    m_viewer->FindText = txtFind->text();
    m_viewer->MatchCase = chkMatch->isChecked();
    accept();
}

void frmActivityFind::cmdCancel_Click() {
    reject();
}

void frmActivityFind::reject() {
    // Cleared before the base class ends exec, for the same reason as in cmdFind_Click. The case
    // choice is kept even on Cancel.
    m_viewer->FindText.clear();
    m_viewer->MatchCase = chkMatch->isChecked();
    QDialog::reject();
}
