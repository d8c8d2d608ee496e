// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class LinkLabel;

// "Version 2.08 (Build 2.08.1000)": major as it is, minor with at least two digits, revision
// with at least four.
QString versionLabelText(int major, int minor, int revision);

// The copyright line of the OEM box: the first 20 characters of the full line followed by
// ".", which keeps the word, the sign and the year range and drops the maker's name.
QString oemCopyrightText(const QString& text);

// The standard edition's about box. mainWindow only places the box: the box has no owner.
class frmAbout : public QDialog {
    Q_OBJECT

public:
    explicit frmAbout(const QWidget* mainWindow = nullptr);

private:
    void buildControls();
    void Form_Load(const QWidget* mainWindow);
    void lblWebSiteClick();

    QLabel* Label1 = nullptr;
    QLabel* imgLogo = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblComments = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblPartNumber = nullptr;
    QLabel* Label3 = nullptr;
    LinkLabel* lblWebSite = nullptr;
    QPushButton* cmdOK = nullptr;
};

// The OEM edition's about box: version, release comment and the copyright without the
// maker's name.
class frmAboutOEM : public QDialog {
    Q_OBJECT

public:
    explicit frmAboutOEM(const QWidget* mainWindow = nullptr);

private:
    void buildControls();
    void Form_Load(const QWidget* mainWindow);

    QLabel* lblVersion = nullptr;
    QLabel* lblComments = nullptr;
    QLabel* lblCopyright = nullptr;
    QPushButton* cmdOK = nullptr;
};

// Shows the edition's about box (the OEM box when built with KESTROVA_OEM) modally and without
// an owner, placed below the main window's top edge and centred on the screen; returns when
// it is closed.
void showAboutBox(QWidget* mainWindow);
