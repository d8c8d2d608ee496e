#pragma once

#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "platform/userdialogs.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// A pseudo-terminal that the program can open as a serial port: raw mode, both ends kept open
// so the program never sees a vanished peer.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;

    Pty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        path = QString::fromLocal8Bit(name);
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// A device path that stands for nothing.
inline QString missingDevice() {
    return QStringLiteral("/nonexistent/tty");
}

// Which COM numbers stand for what in a test: numbers in `ptys` get a fresh pseudo-terminal
// each, `devices` maps numbers to fixed paths. Only these numbers exist (Auto=No), and the
// machine's own ports are never listed.
class PortSetup {
public:
    PortSetup(const QList<int>& ptys, const QMap<int, QString>& devices = {}) {
        PortMap::setSystemPortLister([] { return QStringList(); });
        QMap<int, QString> all = devices;
        for (int n : ptys) {
            auto pty = std::make_unique<Pty>();
            all.insert(n, pty->path);
            byNumber.insert(n, pty.get());
            owned.push_back(std::move(pty));
        }
        writeMap(all);
    }
    ~PortSetup() { QFile::remove(AppPaths::iniFilePath()); }

    // The device of a pseudo-terminal number.
    QString path(int number) const { return byNumber.value(number)->path; }
    bool valid() const {
        for (const Pty* p : byNumber) {
            if (p->path.isEmpty())
                return false;
        }
        return true;
    }

    // Rewrites the settings file: the port map and, when given, extra lines.
    void writeMap(const QMap<int, QString>& devices, const QByteArray& extra = {}) {
        QByteArray text = "[PortMap]\r\nAuto=No\r\n";
        for (auto it = devices.cbegin(); it != devices.cend(); ++it)
            text +=
                "COM" + QByteArray::number(it.key()) + "=" + QFile::encodeName(it.value()) + "\r\n";
        text += extra;
        QFile file(AppPaths::iniFilePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
    }

private:
    std::vector<std::unique_ptr<Pty>> owned;
    QMap<int, Pty*> byNumber;
};

// Answers every message box with OK and records it.
class RecordedDialogs : public UserDialogs {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };
    QList<Box> boxes;

    RecordedDialogs() { UserDialogs::install(this); }
    ~RecordedDialogs() override { UserDialogs::install(nullptr); }

    QString openFile(QWidget*, const QString&, const QString&, const QString&,
                     QFileDialog::Options) override {
        return {};
    }
    QString saveFile(QWidget*, const QString&, const QString&, const QString&,
                     QFileDialog::Options) override {
        return {};
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons) override {
        boxes << Box{icon, title, text, buttons};
        return QMessageBox::Ok;
    }
};
