#include "platform/gui/userdialogs.h"

namespace {

class DesktopDialogs : public UserDialogs {
public:
    QString openFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter, QFileDialog::Options options) override {
        return QFileDialog::getOpenFileName(parent, title, folder, filter, nullptr, options);
    }

    QString saveFile(QWidget* parent, const QString& title, const QString& folder,
                     const QString& filter, QFileDialog::Options options) override {
        return QFileDialog::getSaveFileName(parent, title, folder, filter, nullptr, options);
    }

    QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, title, folder);
    }

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons) override {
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
};

UserDialogs* installed = nullptr;

} // namespace

UserDialogs& UserDialogs::current() {
    static DesktopDialogs desktop;
    return installed ? *installed : desktop;
}

void UserDialogs::install(UserDialogs* dialogs) {
    installed = dialogs;
}
