// SPDX-License-Identifier: MIT
#pragma once

#include "platform/gui/userdialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Answers the program's questions from a script and records every one asked: file and folder
// choosers and message boxes. It stands in for the desktop's dialogs while it lives.
//
//     ScriptedDialogs dialogs;
//     dialogs.pathAnswers = {first, second}; // the next two choosers pick these
//     dialogs.buttonAnswers = {QMessageBox::Yes};
//     ... act ...
//     QCOMPARE(dialogs.messages().first().title, QStringLiteral("Clear Activity Log"));
class ScriptedDialogs : public UserDialogs {
public:
    struct Call {
        QString kind; // "open", "save", "folder", "message" or "notice"
        QString title;
        QString text;   // the message box's text
        QString folder; // the chooser's starting folder
        QString filter; // the file chooser's filter
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // The button Enter presses, as the program asked for it; NoButton when it left that
        // to the desktop.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // Paths the next choosers of any kind return, in order. Once none are left, each kind
    // returns its standing answer; an empty path is a cancelled chooser.
    QStringList pathAnswers;
    QString openAnswer;
    QString saveAnswer;
    QString folderAnswer;

    // Buttons the next message boxes return, in order. Once none are left, a box with only OK
    // is answered OK and any other box `questionAnswer`.
    QList<QMessageBox::StandardButton> buttonAnswers;
    QMessageBox::StandardButton questionAnswer = QMessageBox::No;
    // Runs when a message box is shown, before it is answered.
    std::function<void(const Call&)> onMessage;
    // Runs for every question (choosers and boxes), before it is answered.
    std::function<void(const Call&)> onCall;

    // Every question asked, in order.
    QList<Call> calls;
    // The calls of one kind, in order.
    QList<Call> callsOf(const QString& kind) const;
    QList<Call> messages() const { return callsOf(QStringLiteral("message")); }
    // The boxes that only told something (notify()), in order.
    QList<Call> notices() const { return callsOf(QStringLiteral("notice")); }

    QString openFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter, QFileDialog::Options options) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter, QFileDialog::Options options) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) override;
    using UserDialogs::message;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons) override;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;

    void notify(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                const QString& text) override;

private:
    QString choose(const QString& kind, const QString& title, const QString& folder,
                   const QString& filter, const QString& standing);
};
