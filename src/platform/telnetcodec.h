// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <optional>

// The Telnet layer of a network serial line (Telnet with the Com Port Control option): pure
// byte handling, no sockets. Outgoing data has every FF byte doubled; the incoming stream is
// split into data bytes and Telnet commands, however it was cut into segments.
namespace Telnet {

enum Byte : quint8 {
    SE = 240,
    NOP = 241,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};

enum Option : quint8 {
    Binary = 0,
    Echo = 1,
    SuppressGoAhead = 3,
    ComPort = 44,
};

// Data bytes as they go on the wire: each FF doubled.
QByteArray escape(QByteArrayView data);
// IAC verb option (verb is WILL, WONT, DO or DONT).
QByteArray negotiation(quint8 verb, quint8 option);
// IAC SB option payload IAC SE, with FF bytes in the payload doubled.
QByteArray subnegotiation(quint8 option, QByteArrayView payload);

// One Telnet command taken out of the received stream.
struct Event {
    enum Kind : quint8 {
        Negotiation,    // verb is WILL, WONT, DO or DONT; option is set
        Subnegotiation, // option and payload (FF bytes undoubled) are set
        Command,        // any other IAC command; verb is its byte (NOP, GA, BRK ...)
    };
    Kind kind = Command;
    quint8 verb = 0;
    quint8 option = 0;
    QByteArray payload;

    friend bool operator==(const Event&, const Event&) = default;
};

// Incremental parser of the received stream. Every byte fed is either a data byte or part of
// a command; commands never reach the data, also when a segment ends inside one.
// A sub-negotiation that an IAC followed by anything but IAC or SE interrupts is dropped and
// the byte after that IAC is taken as a command. Payloads longer than MaxPayload bytes are
// cut there (no option this line uses needs more): whatever a sender puts in a sub-negotiation
// that never ends, the parser keeps at most MaxPayload bytes of it, and counts the rest.
class Parser {
public:
    static constexpr int MaxPayload = 64;

    // Appends the data bytes of `bytes` to *data and the commands completed in it to *events.
    void feed(QByteArrayView bytes, QByteArray* data, QList<Event>* events);
    // Forgets a command begun in an earlier segment.
    void reset() { *this = Parser(); }
    // The bytes of a sub-negotiation begun and not yet ended, from its IAC SB on (the ones cut
    // from its payload included); 0 outside a sub-negotiation.
    qint64 openSubnegotiationBytes() const { return subBytes; }

private:
    enum State : quint8 { Data, Iac, Verb, SubOption, SubData, SubIac };
    State state = Data;
    quint8 verb = 0;
    quint8 option = 0;
    QByteArray payload;
    qint64 subBytes = 0;
};

// Option negotiation of the client side, without loops, after RFC 1143 (the "Q method"):
// each side of each option is off, on or asked for, and a request is answered only when it
// changes that state. The client offers and asks for BINARY and SUPPRESS-GO-AHEAD both ways,
// and offers COM-PORT-OPTION; every other option is refused, once: the same request again,
// while nothing has changed since the refusal, goes unanswered. So each option is answered at
// most once per change of its state, and a server that repeats its requests endlessly gets at
// most one refusal for each side of each option (a few hundred in all) however long it goes on.
// The client never asks to switch an option off, so the states in which it waits for that
// answer (and the queue of a request made meanwhile) never arise.
class Negotiator {
public:
    // The client's own requests, sent once the connection is up.
    QByteArray start();
    // The reply to a negotiation received from the server (empty when none is due).
    QByteArray receive(quint8 verb, quint8 option);

    // The client performs the option (the server said DO).
    bool local(quint8 option) const { return us[option] == Yes; }
    // The server performs the option (it said WILL).
    bool remote(quint8 option) const { return them[option] == Yes; }
    // The server turned down the client's offer of the option (DONT to our WILL).
    bool localRefused(quint8 option) const { return usRefused[option]; }

private:
    enum State : quint8 { No, Yes, WantYes };
    static bool wantLocal(quint8 option);
    static bool wantRemote(quint8 option);
    std::array<State, 256> us{};
    std::array<State, 256> them{};
    std::array<bool, 256> usRefused{};
    // The server's request to switch the option on was refused, and its state is unchanged.
    std::array<bool, 256> usDeclined{};
    std::array<bool, 256> themDeclined{};
};

} // namespace Telnet

// The Com Port Control option (44): setting the line of the port behind the server.
namespace ComPort {

// Client to server; the server answers with the same number plus ServerOffset.
enum Command : quint8 {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
    ServerOffset = 100,
};

enum Purge : quint8 {
    PurgeReceive = 1,  // what the server received from the port and has not sent yet
    PurgeTransmit = 2, // what the server has not yet sent to the port
    PurgeBoth = 3,
};

// The whole IAC SB 44 ... IAC SE commands.
QByteArray setBaudRate(quint32 speed);
QByteArray setDataSize(int bits);
// parity letter N, O, E, M, S; nullopt for any other
std::optional<QByteArray> setParity(char parity);
// stop bits times ten: 10, 15, 20; nullopt for any other
std::optional<QByteArray> setStopSize(int stopBitsTimesTen);
QByteArray purgeData(Purge which);

// A server's reply inside a COM-PORT-OPTION sub-negotiation.
struct Reply {
    quint8 command = 0; // the client's command number it answers (SetBaudRate ...)
    QByteArray value;
};
// nullopt unless the event is a COM-PORT-OPTION sub-negotiation from a server.
std::optional<Reply> replyOf(const Telnet::Event& event);
// The speed in a SET-BAUDRATE reply; nullopt when the value is not four bytes.
std::optional<quint32> baudRateOf(const Reply& reply);

} // namespace ComPort
