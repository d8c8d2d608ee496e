// SPDX-License-Identifier: MIT
#include "support/gui/scripteddialogs.h"

// Records each dialog request and answers it from lists the test fills. Choosers meet in choose()
// and message boxes in the longer message(); both store the call, run the callbacks and only then
// pick an answer, so a callback can still set it. notify() records and calls back too, but has no
// answer to give.
ScriptedDialogs::ScriptedDialogs() {
    UserDialogs::install(this);
}

ScriptedDialogs::~ScriptedDialogs() {
    UserDialogs::install(nullptr);
}

QList<ScriptedDialogs::Call> ScriptedDialogs::callsOf(const QString& kind) const {
    QList<Call> found;
    for (const Call& call : calls) {
        if (call.kind == kind)
            found << call;
    }
    return found;
}

QString ScriptedDialogs::choose(const QString& kind, const QString& title, const QString& folder,
                                const QString& filter, const QString& standing) {
    Call call;
    call.kind = kind;
    call.title = title;
    call.folder = folder;
    call.filter = filter;
    // Stored before the callback runs. The callback gets the local copy, so a dialog opened from
    // inside it can grow the list without disturbing its argument.
    calls << call;
    if (onCall)
        onCall(call);
    // With one queued path, the first chooser takes it and the second gets the standing answer.
    // That is a reference to the member, so a change made in onCall counts.
    return pathAnswers.isEmpty() ? standing : pathAnswers.takeFirst();
}

QString ScriptedDialogs::openFile(QWidget*, const QString& title, const QString& folder,
                                  const QString& filter, QFileDialog::Options) {
    return choose(QStringLiteral("open"), title, folder, filter, openAnswer);
}

QString ScriptedDialogs::saveFile(QWidget*, const QString& title, const QString& folder,
                                  const QString& filter, QFileDialog::Options) {
    return choose(QStringLiteral("save"), title, folder, filter, saveAnswer);
}

QString ScriptedDialogs::chooseFolder(QWidget*, const QString& title, const QString& folder) {
    return choose(QStringLiteral("folder"), title, folder, {}, folderAnswer);
}

QMessageBox::StandardButton ScriptedDialogs::message(QWidget* parent, QMessageBox::Icon icon,
                                                     const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons) {
    return message(parent, icon, title, text, buttons, QMessageBox::NoButton);
}

QMessageBox::StandardButton ScriptedDialogs::message(QWidget*, QMessageBox::Icon icon,
                                                     const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton) {
    Call call;
    call.kind = QStringLiteral("message");
    call.title = title;
    call.text = text;
    call.icon = icon;
    call.buttons = buttons;
    call.defaultButton = defaultButton;
    calls << call;
    if (onMessage)
        onMessage(call);
    if (onCall)
        onCall(call);
    // A queued button is returned as it is, whether or not the box offers it.
    if (!buttonAnswers.isEmpty())
        return buttonAnswers.takeFirst();
    // Only an exact match is an OK-only box: Ok together with Cancel gets questionAnswer.
    return buttons == QMessageBox::Ok ? QMessageBox::Ok : questionAnswer;
}

void ScriptedDialogs::notify(QWidget*, QMessageBox::Icon icon, const QString& title,
                             const QString& text) {
    Call call;
    // A kind of its own keeps notices out of messages(); they use up no queued button and do not
    // run onMessage.
    call.kind = QStringLiteral("notice");
    call.title = title;
    call.text = text;
    call.icon = icon;
    call.buttons = QMessageBox::Ok;
    calls << call;
    if (onCall)
        onCall(call);
}
