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
// Line and modem state notifications are ignored. beginOpen() never waits: the connection,
// the negotiation and the speed confirmation run from the event loop and end in
// openFinished(); open() waits for that in a local event loop bounded by the time limit.
//
// Whatever a server sends or leaves unread, the line's memory and its share of the CPU stay
// bounded, and no read holds up the event loop for long:
// - Option requests are answered at most once per change of the option's state (RFC 1143), and
//   the replies to one read go out together: a server that repeats requests for options the
//   line refuses gets one refusal for each side of each option, however long it goes on.
// - The line takes at most ReadRate bytes a second from the connection (some twenty times what
//   the fastest serial line carries), in pieces of at most ReadBurst; the rest waits in the
//   connection, which holds the server back. A closing connection is read the same way.
// - While the port opens, at most OpenInputLimit data bytes are kept (a unit sends no more
//   before it is spoken to); past that the open fails. Once open, a reader that falls behind
//   leaves at most InputLimit data bytes waiting (plus the last piece read): the line then
//   takes nothing more from the connection until they are read.
// - Once more than OutputLimit bytes wait for the server in the line (beyond what the system's
//   own buffers of the connection hold; the bytes held back for a speed confirmation
//   included), a server that has taken none of them while more are to be sent is a lost line:
//   while opening, the open fails; once open, lineLost() tells so. So at most OutputLimit
//   bytes and the last write wait.
// - A sub-negotiation longer than MaxSubnegotiation bytes is one that never ends: the open
//   fails, or the line is lost, naming it.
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
//        at the wanted speed), or what it sends is no line to set up (more data before the
//        line is set up than OpenInputLimit, a sub-negotiation that never ends);
//   8021 any other socket failure, and a server that takes none of the bytes sent to it
//        while OutputLimit of them wait.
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

    // The most the socket itself keeps of what the system has received (its read buffer).
    static constexpr qint64 ReadChunk = 64 * 1024;
    // Bytes a second taken from the connection, at most, and the most taken at a time; a
    // connection with more waiting is read again after ReadPauseMs.
    static constexpr qint64 ReadRate = 256 * 1024;
    static constexpr qint64 ReadBurst = 16 * 1024;
    static constexpr int ReadPauseMs = 20;
    // Data bytes kept while the port opens; more fail the open.
    static constexpr qint64 OpenInputLimit = 4 * 1024;
    // Data bytes received and not yet read, past which the line stops reading the connection.
    static constexpr qint64 InputLimit = 64 * 1024;
    // Bytes waiting to go to the server in the line past which a further write loses it.
    static constexpr qint64 OutputLimit = 64 * 1024;
    // Bytes of one sub-negotiation (none that this line uses takes a tenth of it).
    static constexpr qint64 MaxSubnegotiation = 1024;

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
    void beginOpen(const LineSettings& settings, const QString& label) override;
    // Sends what is queued (held bytes included), then ends the connection without waiting:
    // the rest of the ending runs in the background (isClosing()), and the next open waits
    // for it. A line deleted while that goes on completes it in its destructor, waiting up to
    // the close limit: a program that cannot wait so long cuts it short first (cutClosing()).
    void close() override;
    bool isOpen() const override;
    bool isClosing() const override;
    void cutClosing() override;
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
    bool roomToSend();
    void resumeReading();
    bool checkIncoming();
    void releaseHeld();
    void failOpen(int number, const QString& reason);
    void loseLine(const QString& reason);
    void finishClosing(QTcpSocket* socket);
    void connectToServer();
    void onOpenTimeout();
    void refuseOpen(int number, const QString& text);
    QString prefix() const;

    struct Private;
    Private* d;
    QString portName;
};
