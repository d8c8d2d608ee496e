// SPDX-License-Identifier: MIT
#pragma once

#include "platform/telnetcodec.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

class QTcpSocket;

// A TCP port on the loopback that nothing listens on (at the time of asking).
quint16 freePort();

// The port that process `pid` listens on at 127.0.0.1; 0 while it listens on none. Looked up
// by the process's own sockets, so another program's listener is never taken for it.
quint16 listeningPort(qint64 pid);

// True when ser2net is installed (scripts/install-deps.sh installs it).
bool haveSer2net();

// A ser2net of the test's own, serving `device` on 127.0.0.1 at a port the kernel chooses,
// with a configuration in a temporary folder. Killed when it goes.
class DeviceServer {
public:
    bool start(const QString& device, const QString& accepter = QStringLiteral("telnet(rfc2217)"));
    ~DeviceServer() { kill(); }
    void kill();
    QString name() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port); }

    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
};

// An in-process server that speaks Telnet the way a faulty or foreign device server would.
class FakeDeviceServer : public QObject {
public:
    enum Behaviour {
        Silent,           // accepts and never says a word
        RefuseComPort,    // answers the Com Port Control offer with DONT
        CloseAtOnce,      // accepts, sends a notice and closes
        ConfirmFirstOnly, // confirms the first speed, never a later one
        ConfirmOther,     // confirms the first speed, answers later ones with 1200
    };
    explicit FakeDeviceServer(Behaviour b);
    QString name() const {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort());
    }

    QByteArray data; // data bytes the client sent, unescaped
    int speedRequests = 0;
    int purges = 0;
    int connections = 0;    // connections accepted
    int disconnections = 0; // of those, the ones the client has ended
    QTcpSocket* client = nullptr;

private:
    void onBytes();

    Behaviour behaviour;
    QTcpServer server;
    Telnet::Parser parser;
};
