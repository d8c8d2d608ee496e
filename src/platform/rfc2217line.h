// SPDX-License-Identifier: MIT
#pragma once

#include "platform/serialline.h"

#include <QString>

#include <optional>

class QTcpSocket;

// True for names of ports behind a network device server: "rfc2217://HOST:PORT" (the scheme
// in any case). Whether the rest is well formed is Rfc2217Line::parseName()'s business.
bool isNetworkPortName(const QString& name);

// One spelling for each network port, so that two names of the same port compare equal:
// "rfc2217://bench-7:2217" for "RFC2217://Bench-7:02217", "rfc2217://[fe80::1]:4001" for any
// spelling of that IPv6 address. A name parseName() rejects is returned as it is.
QString networkPortKey(const QString& name);

// A serial port behind a network device server, reached over TCP with Telnet and its Com Port
// Control option (RFC 2217), which sets the port's speed and framing from here.
//
// open() connects, negotiates BINARY both ways, SUPPRESS-GO-AHEAD and COM-PORT-OPTION, sets
// speed, 8 data bits, parity and stop bits, and returns once the server has confirmed the
// speed. Each later change of speed is sent at once; bytes written after it are held back
// until the server confirms it, since a unit that switches speed right after answering would
// take bytes at the old speed for garbage. FF data bytes are doubled on the way out and
// undoubled on the way in; Telnet commands in the received stream never reach readAll().
// When clearInput() discards bytes, it also asks the server to purge what it received from its
// port and not yet sent (a purge delays the server's next bytes, so a reset of an empty buffer
// asks for none).
// Line and modem state notifications are ignored. Waiting never blocks: open() runs a local
// event loop bounded by its time limit.
//
// Error numbers are those of the serial port control, chosen so that a failure is treated
// like the comparable failure of a local port:
//   8002 nothing reachable at the name: a malformed name, an unknown host, a refused
//        connection, no answer to the connection within the time limit (like a device path
//        with nothing behind it);
//   8005 the server took the connection but closed it before the line was set up (its port
//        is held by another client or cannot be opened there: like a busy device);
//   8015 the server does not control the line (it refuses or ignores COM-PORT-OPTION, does
//        not confirm the speed, or sets another one: like a device that cannot be set to 8N1
//        at the wanted speed);
//   8021 any other socket failure.
// A connection lost while open (server gone, network down) closes the line and emits
// lineLost(); so does a speed change the server does not confirm within its time limit or
// confirms with another speed, as the unit could no longer be understood.
class Rfc2217Line : public SerialLine {
    Q_OBJECT

public:
    struct Address {
        QString host; // a name, an IPv4 address or an IPv6 address without brackets
        quint16 port = 0;
    };
    // "rfc2217://bench-7:2217", "rfc2217://10.1.2.3:4001", "rfc2217://[fe80::1]:4001";
    // nullopt for anything else.
    static std::optional<Address> parseName(const QString& name);

    struct Limits {
        int openMs = 5000;    // connection, negotiation and the first speed confirmation
        int confirmMs = 3000; // confirmation of a later speed change
        int closeMs = 2000;   // the server's end of a closed connection
    };

    explicit Rfc2217Line(const QString& name, QObject* parent = nullptr);
    ~Rfc2217Line() override;

    void setLimits(const Limits& limits);
    QString name() const { return portName; }

    bool open(const LineSettings& settings, const QString& label) override;
    // Sends what is queued (held bytes included), then ends the connection without waiting:
    // the rest of the ending runs in the background, and the next open() waits for it.
    void close() override;
    bool isOpen() const override;
    bool setSettings(const LineSettings& settings) override;
    void write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    qint64 bytesAvailable() const override;
    void clearInput() override;
    int errorNumber() const override;
    QString errorText() const override;

private:
    enum class State { Closed, Opening, Open };

    void onConnected();
    void onReadyRead();
    bool takeIncoming();
    void onSocketFailed();
    void onConfirmTimeout();
    void handleNegotiation(quint8 verb, quint8 option);
    void handleSpeedReply(quint32 speed);
    void sendFraming(const LineSettings& from, const LineSettings& to, bool all);
    void sendRaw(const QByteArray& bytes);
    void releaseHeld();
    void failOpen(int number, const QString& reason);
    void loseLine(const QString& reason);
    void finishClosing(QTcpSocket* socket);
    void waitForLingering();
    QString prefix() const;

    struct Private;
    Private* d;
    QString portName;
};
