// SPDX-License-Identifier: MIT
#include "platform/gui/userdialogs.h"

#include <QRegularExpression>

namespace {

class DesktopDialogs : public UserDialogs {
public:
    QString openFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter, QFileDialog::Options options) override {
        return QFileDialog::getOpenFileName(parent, title, folder, filter, nullptr, options);
    }

    QString saveFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter, QFileDialog::Options options) override {
        // Built by hand because the static getSaveFileName call has no way to set a default
        // suffix.
        QFileDialog dialog(parent, title, folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOptions(options);
        // A name typed without an extension gets the filter's, before the dialog asks
        // whether to replace an existing file, so the file shows under that filter later.
        dialog.setDefaultSuffix(UserDialogs::filterSuffix(filter));
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles().value(0);
    }

    QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, title, folder);
    }

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons) override {
        // NoButton stands for no preference, which leaves the choice of default button to
        // QMessageBox.
        return message(parent, icon, title, text, buttons, QMessageBox::NoButton);
    }

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override {
        QMessageBox box(icon, title, text, buttons, parent);
        if (defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(defaultButton);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }

    QDialog* ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons,
                 const std::function<void(QMessageBox::StandardButton)>& answered) override {
        return ask(parent, icon, title, text, buttons, QMessageBox::NoButton, answered);
    }

    QDialog* ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                 const std::function<void(QMessageBox::StandardButton)>& answered) override {
        auto* box = new QMessageBox(icon, title, text, buttons, parent);
        if (defaultButton != QMessageBox::NoButton)
            box->setDefaultButton(defaultButton);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // A box of standard buttons finishes with the button pressed.
        QObject::connect(box, &QDialog::finished, box, [answered](int result) {
            answered(static_cast<QMessageBox::StandardButton>(result));
        });
        box->open();
        return box;
    }
};

UserDialogs* installed = nullptr;

} // namespace

QDialog* UserDialogs::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                          const QString& text, QMessageBox::StandardButtons buttons,
                          const std::function<void(QMessageBox::StandardButton)>& answered) {
    answered(message(parent, icon, title, text, buttons));
    return nullptr;
}

void UserDialogs::notify(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                         const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

QString UserDialogs::filterSuffix(const QString& filter) {
    // Takes the first "(*.ext" in the filter: "Images (*.bin *.rom);;All files (*)" gives "bin".
    // "(*)" and "(*.*)" do not match, so the suffix is empty and typed names stay as they are.
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.([^ ;)*?]+)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

UserDialogs& UserDialogs::current() {
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static DesktopDialogs desktop;
    return installed ? *installed : desktop;
}

void UserDialogs::install(UserDialogs* dialogs) {
    // Just the pointer is kept and nothing is deleted here, so the caller must keep the object
    // alive while it is installed. Passing nullptr brings the Qt dialogs back.
    installed = dialogs;
}
