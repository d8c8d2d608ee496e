// SPDX-License-Identifier: MIT
// A stand-in for another running copy of the program, for the single-instance tests.
//
//   instancehelper <mode> <title> <folder>
//
// It shows a window, serves requests under <title> and prints "listening" (or "taken" when
// another copy holds the title). Its shut-down writes <folder>/shutdown, a request to come to
// the front writes <folder>/activated. Modes: "idle" closes on request; "busy" has its Close
// command disabled, as during programming; "dialog" is idle with a modal dialog open (it
// prints "dialog ended" when the dialog closes); "mute" holds the title but never answers. The
// process stays after its window has closed, as a program finishing its shut-down does, and
// ends when its standard input closes. Run by root, "squat" and "intrude" act as another
// user (nobody): "squat" takes every name it can get for the title (the socket path, an
// abstract socket of that name) before this user's copies start, and answers every request
// as if it had obeyed; it prints "listening" when it got any. "intrude" sends "close" to the
// copy holding the title and prints "answered" or "disconnected".
#include "settings/gui/instancechannel.h"
#include "settings/gui/windowmenu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace {

void touch(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("1");
}

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

class HelperWindow : public QWidget {
public:
    explicit HelperWindow(QString shutdownFolder)
        : folder(std::move(shutdownFolder)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        touch(folder + QStringLiteral("/shutdown"));
        event->accept();
    }

private:
    QString folder;
};

bool becomeNobody() {
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

void answerAsIfObeyed(QLocalServer& server) {
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                const QByteArray line = socket->readLine().trimmed();
                socket->write(line == "activate" ? "activated\n" : "closed\n");
                socket->flush();
            });
        }
    });
}

int squat(const QString& name) {
    if (!becomeNobody())
        return 3;
    QLocalServer onPath;
    QLocalServer abstract;
    abstract.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    answerAsIfObeyed(onPath);
    answerAsIfObeyed(abstract);
    const bool gotPath = onPath.listen(name);
    const bool gotAbstract = abstract.listen(name);
    if (!gotPath && !gotAbstract) {
        say("taken");
        return 1;
    }
    say("listening");
    return QCoreApplication::exec();
}

int intrude(const QString& name) {
    if (!becomeNobody())
        return 3;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(10000)) {
        say("disconnected");
        return 0;
    }
    socket.write("close\n");
    socket.flush();
    while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
    }
    say(socket.canReadLine() ? "answered" : "disconnected");
    return 0;
}

int holdWithoutAnswering(const QString& title) {
    QLockFile lock(InstanceChannel::lockFilePath(title));
    lock.setStaleLockTime(0);
    QLocalServer server;
    if (!lock.tryLock(0) || !server.listen(InstanceChannel::serverName(title))) {
        say("taken");
        return 1;
    }
    say("listening");
    return QCoreApplication::exec(); // connections queue up unanswered until killed
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString title = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    QApplication::setQuitOnLastWindowClosed(false);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    if (mode == QLatin1String("squat"))
        return squat(InstanceChannel::serverName(title));
    if (mode == QLatin1String("intrude"))
        return intrude(InstanceChannel::serverName(title));
    if (mode == QLatin1String("mute"))
        return holdWithoutAnswering(title);

    HelperWindow window(folder);
    window.setWindowTitle(title);
    window.show();
    InstanceChannel channel;
    channel.setWindow(&window);
    QObject::connect(&channel, &InstanceChannel::activateRequested,
                     [&] { touch(folder + QStringLiteral("/activated")); });
    if (mode == QLatin1String("busy"))
        SetCloseItemEnabled(&window, false);
    if (!channel.listen(title)) {
        say("taken");
        return 1;
    }
    say("listening");
    if (mode == QLatin1String("dialog")) {
        QTimer::singleShot(0, &window, [&window] {
            QDialog dialog(&window);
            dialog.exec();
            say("dialog ended");
        });
    }
    return app.exec();
}
