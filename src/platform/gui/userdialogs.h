// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// Every question the program asks a person goes through this interface: file choosers,
// the folder chooser and message boxes. The program uses the desktop's own dialogs; tests
// install an instance that answers from a script, so every path is tested without a person.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // Return the chosen path, or an empty string when the person cancels.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter, QFileDialog::Options options) = 0;
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter, QFileDialog::Options options) = 0;
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) = 0;

    // Shows a message box and returns the button pressed.
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                                const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons) = 0;

    // The same with the button that Enter presses. Scripted answers ignore it.
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                                const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
        Q_UNUSED(defaultButton);
        return message(parent, icon, title, text, buttons);
    }

    // The same box without waiting for it: modal to the parent's window only, and the event
    // loop (with whatever runs in it) goes on meanwhile. `answered` runs once, with the button
    // pressed, when the box closes (NoButton when it was closed otherwise). Returns the box
    // while it shows (it deletes itself once closed), or nullptr when it has been answered
    // already. By default the box of message(), answered before this returns.
    virtual QDialog* ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                         const QString& text, QMessageBox::StandardButtons buttons,
                         const std::function<void(QMessageBox::StandardButton)>& answered);
    // The same with the button that Enter presses. Scripted answers ignore it.
    virtual QDialog* ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                         const QString& text, QMessageBox::StandardButtons buttons,
                         QMessageBox::StandardButton defaultButton,
                         const std::function<void(QMessageBox::StandardButton)>& answered) {
        Q_UNUSED(defaultButton);
        return ask(parent, icon, title, text, buttons, answered);
    }

    // A box that tells something without asking and without holding up anything: not modal,
    // it stays until the person closes it while the windows and the event loop go on. Returns
    // at once.
    virtual void notify(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                        const QString& text);

    // The extension of a filter's first pattern: "bin" for "Kestrova File (*.bin)", empty
    // when the first pattern has none.
    static QString filterSuffix(const QString& filter);

    // The instance in use: the desktop's dialogs unless a test installed its own.
    static UserDialogs& current();
    // Installs an instance (not owned); nullptr goes back to the desktop's dialogs.
    static void install(UserDialogs* dialogs);
};
