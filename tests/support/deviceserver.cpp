// SPDX-License-Identifier: MIT
#include "deviceserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

namespace {

// Provides the two device servers the tests talk to: a real ser2net process and an in-process
// imitation that misbehaves on request. The real one is configured with port 0, and the port it
// got is then found through /proc by matching the process's socket inodes with the kernel's TCP
// table. The imitation parses what its client sends, counts speed and purge requests, and picks
// its replies by the chosen behaviour. Its work is driven by signals, so an event loop must run.
QString ser2netProgram() {
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

} // namespace

// Port 0 lets the kernel choose. The probe closes on return, so the number is not reserved; 0
// means that listening failed.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

quint16 listeningPort(qint64 pid) {
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The entries are links to sockets, which QDir lists only with the System filter.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files)) {
        const QString target = fd.symLinkTarget();
        // A target ends in text like "socket:[48213]". Qt may put a folder path before it, hence
        // the search; skipping 8 characters and dropping the last leaves "48213".
        const qsizetype open = target.indexOf(QLatin1String("socket:["));
        if (open >= 0)
            inodes.insert(target.mid(open + 8).chopped(1).toLatin1());
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (inodes.isEmpty() || !table.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[3] == "0A" && fields[1].startsWith("0100007F:") &&
            inodes.contains(fields[9]))
            return quint16(fields[1].mid(9).toUInt(nullptr, 16));
    }
    return 0;
}

bool haveSer2net() {
    return !ser2netProgram().isEmpty();
}

bool DeviceServer::start(const QString& device, const QString& accepter) {
    const QString program = ser2netProgram();
    if (program.isEmpty() || !dir.isValid())
        return false;
    const QString config = dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("connection: &unit\n"
                              "  accepter: %1,tcp,127.0.0.1,%2\n"
                              "  connector: serialdev,%3,9600n81,local\n")
                   .arg(accepter)
                   .arg(0)
                   .arg(device)
                   .toUtf8());
    file.close();
    process.setProcessChannelMode(QProcess::MergedChannels);
    // "-n" keeps ser2net in the foreground, so processId() stays that of the process owning the
    // listening socket.
    process.start(program,
                  {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config});
    if (!process.waitForStarted(5000))
        return false;
    // A started process need not be listening yet, so the lookup repeats for up to five seconds.
    // `port` stays 0 when it runs out.
    return QTest::qWaitFor([this]() { return (port = listeningPort(process.processId())) != 0; },
                           5000);
}

// Waits for the end, so that the process has normally let go of its port and device on return.
// Does nothing when none runs, so a test may call it before the destructor does.
void DeviceServer::kill() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

FakeDeviceServer::FakeDeviceServer(Behaviour b)
    : behaviour(b) {
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this]() {
        client = server.nextPendingConnection();
        ++connections;
        // Connected before the early close below, so a CloseAtOnce connection counts here as well.
        connect(client, &QTcpSocket::disconnected, this, [this]() { ++disconnections; });
        if (behaviour == CloseAtOnce) {
            client->write("Port already in use\r\n");
            // Closes only after the pending notice has been written.
            client->disconnectFromHost();
            return;
        }
        connect(client, &QTcpSocket::readyRead, this, [this]() { onBytes(); });
    });
}

void FakeDeviceServer::onBytes() {
    QList<Telnet::Event> events;
    parser.feed(client->readAll(), &data, &events);
    for (const Telnet::Event& e : events) {
        // Checked after parsing, so a silent server still collects `data`, but its purge and speed
        // counts stay 0.
        if (behaviour == Silent)
            continue;
        if (e.kind == Telnet::Event::Negotiation && e.verb == Telnet::WILL &&
            e.option == Telnet::ComPort) {
            client->write(Telnet::negotiation(
                behaviour == RefuseComPort ? Telnet::DONT : Telnet::DO, Telnet::ComPort));
        }
        if (e.kind == Telnet::Event::Subnegotiation &&
            e.payload == QByteArray(1, char(ComPort::PurgeData)) + char(ComPort::PurgeReceive))
            ++purges;
        // A speed request is the command byte and four bytes of speed. The confirmation is the
        // same payload with the command raised by ServerOffset.
        if (e.kind == Telnet::Event::Subnegotiation && e.payload.size() == 5 &&
            e.payload[0] == char(ComPort::SetBaudRate)) {
            QByteArray reply = e.payload;
            reply[0] = char(ComPort::SetBaudRate + ComPort::ServerOffset);
            // The count rises after the comparison: the first request sees 0 and is answered,
            // later ones see 1 or more.
            if (speedRequests++ > 0 && behaviour == ConfirmFirstOnly)
                continue;
            // The count already includes this request, so above 1 means the second or later. The
            // last four bytes, 000004b0, are 1200.
            if (speedRequests > 1 && behaviour == ConfirmOther)
                reply = QByteArray::fromHex("65000004b0");
            client->write(Telnet::subnegotiation(Telnet::ComPort, reply));
        }
    }
}
