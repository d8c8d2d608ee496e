#pragma once

#include "platform/userdialogs.h"

#include <QList>
#include <QString>

#include <functional>

// Answers the program's questions from a script and records every one asked.
class ScriptedDialogs : public UserDialogs {
public:
    struct Call {
        QString kind; // "open", "save", "folder" or "message"
        QString title;
        QString text; // message text, or the filter of a file dialog
        QString folder;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };

    ScriptedDialogs() { UserDialogs::install(this); }
    ~ScriptedDialogs() override { UserDialogs::install(nullptr); }

    QString openAnswer;
    QString saveAnswer;
    QString folderAnswer;
    // The answer to any message box with more than one button.
    QMessageBox::StandardButton questionAnswer = QMessageBox::No;
    // Runs when a message box is shown, before it is answered.
    std::function<void(const Call&)> onMessage;

    QList<Call> calls;

    QList<Call> messages() const {
        QList<Call> found;
        for (const Call& call : calls) {
            if (call.kind == QLatin1String("message"))
                found << call;
        }
        return found;
    }

    QString openFile(QWidget*, const QString& title, const QString& folder, const QString& filter,
                     QFileDialog::Options) override {
        calls << Call{QStringLiteral("open"), title, filter, folder, {}, {}};
        return openAnswer;
    }
    QString saveFile(QWidget*, const QString& title, const QString& folder, const QString& filter,
                     QFileDialog::Options) override {
        calls << Call{QStringLiteral("save"), title, filter, folder, {}, {}};
        return saveAnswer;
    }
    QString chooseFolder(QWidget*, const QString& title, const QString& folder) override {
        calls << Call{QStringLiteral("folder"), title, {}, folder, {}, {}};
        return folderAnswer;
    }
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons) override {
        const Call call{QStringLiteral("message"), title, text, {}, icon, buttons};
        calls << call;
        if (onMessage)
            onMessage(call);
        if (buttons == QMessageBox::Ok)
            return QMessageBox::Ok;
        return questionAnswer;
    }
};
