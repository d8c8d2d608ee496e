// SPDX-License-Identifier: MIT
#include "platform/telnetcodec.h"

namespace Telnet {

// Builds and takes apart the bytes of a Telnet serial line. The ComPort setters go through
// command() to Telnet::subnegotiation(), which doubles the payload's FF bytes with escape() and
// adds the framing. Incoming bytes go through Parser::feed(), which splits them into data and
// events. A Negotiation event carries the verb and option that Negotiator::receive() takes, and a
// Subnegotiation event can be passed to replyOf() and then baudRateOf(). Parser and Negotiator
// keep state between calls, so bytes and negotiations must reach them in the order of arrival.
QByteArray escape(QByteArrayView data) {
    QByteArray out;
    // Room for one FF in 64 bytes plus four: 640 bytes reserve 654. Data with more FF bytes just
    // makes the array grow.
    out.reserve(data.size() + data.size() / 64 + 4);
    for (const char c : data) {
        out.append(c);
        // Where char is signed, FF is -1 and would never equal IAC (255) without the cast.
        if (quint8(c) == IAC)
            out.append(c);
    }
    return out;
}

QByteArray negotiation(quint8 verb, quint8 option) {
    const char bytes[3] = {char(IAC), char(verb), char(option)};
    return QByteArray(bytes, 3);
}

QByteArray subnegotiation(quint8 option, QByteArrayView payload) {
    const char head[3] = {char(IAC), char(SB), char(option)};
    QByteArray out(head, 3);
    // Only the payload is escaped; a doubled framing IAC would read as a data byte. Option 44 with
    // payload 01 FF gives FF FA 2C 01 FF FF FF F0.
    out.append(escape(payload));
    out.append(char(IAC));
    out.append(char(SE));
    return out;
}

// The command state is kept in members, so a call may end at any byte. Both outputs are appended
// to, never cleared, and must not be null.
void Parser::feed(QByteArrayView bytes, QByteArray* data, QList<Event>* events) {
    qsizetype runStart = -1; // start of a stretch of plain data bytes, copied in one go
    auto flushRun = [&](qsizetype end) {
        // The end is exclusive, which leaves the IAC out. For 41 42 FF FD 00 43 the first flush
        // copies 41 42, and the one after the loop copies 43.
        if (runStart >= 0)
            data->append(bytes.sliced(runStart, end - runStart));
        runStart = -1;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes[i]);
        switch (state) {
        case Data:
            if (b == IAC) {
                flushRun(i);
                state = Iac;
            } else if (runStart < 0) {
                runStart = i;
            }
            break;
        case SubIac:
            if (b == SE) {
                events->append(Event{Event::Subnegotiation, 0, option, payload});
                payload.clear();
                subBytes = 0;
                state = Data;
                break;
            }
            if (b == IAC) {
                // Both bytes of a doubled FF are counted, the first in SubData and the second
                // here, though the payload gains only one.
                ++subBytes;
                if (payload.size() < MaxPayload)
                    payload.append(char(IAC));
                state = SubData;
                break;
            }
            // An interrupted sub-negotiation: drop it and read the byte as a command.
            payload.clear();
            subBytes = 0;
            // The byte is neither SE nor IAC here, so it ends up as a verb, a new SB or a plain
            // command.
            [[fallthrough]];
        case Iac:
            if (b == IAC) {
                data->append(char(IAC));
                state = Data;
            } else if (b >= WILL) {
                // IAC was taken above, so this leaves 251 to 254, the four verbs that an option
                // byte follows.
                verb = b;
                state = Verb;
            } else if (b == SB) {
                // Counts the IAC and SB already read; the option byte makes it 3.
                subBytes = 2;
                state = SubOption;
            } else {
                events->append(Event{Event::Command, b, 0, {}});
                state = Data;
            }
            break;
        case Verb:
            events->append(Event{Event::Negotiation, verb, b, {}});
            state = Data;
            break;
        case SubOption:
            option = b;
            payload.clear();
            ++subBytes;
            state = SubData;
            break;
        case SubData:
            ++subBytes;
            if (b == IAC)
                state = SubIac;
            else if (payload.size() < MaxPayload)
                payload.append(char(b));
            break;
        }
    }
    // runStart is an index into this call's bytes, so an open run cannot wait for the next
    // segment.
    flushRun(bytes.size());
}

bool Negotiator::wantLocal(quint8 option) {
    return option == Binary || option == SuppressGoAhead || option == ComPort;
}

bool Negotiator::wantRemote(quint8 option) {
    return option == Binary || option == SuppressGoAhead;
}

// On a new object this gives WILL 0, DO 0, WILL 3, DO 3, WILL 44. Options already on or asked for
// are skipped, so calling it again at once returns nothing.
QByteArray Negotiator::start() {
    QByteArray out;
    for (const quint8 option : {quint8(Binary), quint8(SuppressGoAhead), quint8(ComPort)}) {
        if (us[option] == No) {
            us[option] = WantYes;
            out += negotiation(WILL, option);
        }
        if (wantRemote(option) && them[option] == No) {
            them[option] = WantYes;
            out += negotiation(DO, option);
        }
    }
    return out;
}

// DO and DONT concern our side, WILL and WONT the server's. The verb must be one of these four, as
// anything else would be handled like WONT.
QByteArray Negotiator::receive(quint8 verb, quint8 option) {
    const bool enable = verb == WILL || verb == DO;
    const bool forUs = verb == DO || verb == DONT;
    State& state = forUs ? us[option] : them[option];
    const bool wanted = forUs ? wantLocal(option) : wantRemote(option);
    const quint8 yes = forUs ? WILL : DO;
    const quint8 no = forUs ? WONT : DONT;
    if (enable) {
        switch (state) {
        case No: {
            if (wanted) {
                state = Yes;
                return negotiation(yes, option);
            }
            // An unwanted option never leaves No, so the flag is never cleared. A first DO 1 is
            // answered WONT 1, a second gets nothing.
            bool& declined = forUs ? usDeclined[option] : themDeclined[option];
            if (declined)
                return {}; // refused already, and nothing has changed since
            declined = true;
            return negotiation(no, option);
        }
        case WantYes:
            state = Yes; // the answer to our own request
            return {};
        case Yes:
            return {};
        }
        return {};
    }
    switch (state) {
    case No:
        return {};
    case WantYes:
        // This is the server's answer to our request, so replying to it again could start a loop.
        state = No;
        if (forUs)
            usRefused[option] = true;
        return {};
    case Yes:
        // Switching off is always accepted and confirmed once; a repeated DONT or WONT then finds
        // No and gets no reply.
        state = No;
        return negotiation(no, option);
    }
    return {};
}

} // namespace Telnet

namespace ComPort {

namespace {
QByteArray command(quint8 number, QByteArrayView value) {
    QByteArray payload(1, char(number));
    payload.append(value);
    return Telnet::subnegotiation(Telnet::ComPort, payload);
}
} // namespace

QByteArray setBaudRate(quint32 speed) {
    // Most significant byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    const char value[4] = {char(speed >> 24), char(speed >> 16), char(speed >> 8), char(speed)};
    return command(SetBaudRate, QByteArrayView(value, 4));
}

QByteArray setDataSize(int bits) {
    const char value = char(bits);
    return command(SetDataSize, QByteArrayView(&value, 1));
}

std::optional<QByteArray> setParity(char parity) {
    static constexpr char letters[] = {'N', 'O', 'E', 'M', 'S'};
    // The value sent is the letter's position plus one, so the order of the array matters: E at
    // index 2 gives 3.
    for (int i = 0; i < 5; ++i) {
        if (letters[i] == parity) {
            const char value = char(i + 1);
            return command(SetParity, QByteArrayView(&value, 1));
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> setStopSize(int stopBitsTimesTen) {
    char value = 0;
    switch (stopBitsTimesTen) {
    case 10:
        value = 1;
        break;
    case 20:
        value = 2;
        break;
    // One and a half stop bits is 3 on the wire, after the value for two, so the values do not
    // follow the size.
    case 15:
        value = 3;
        break;
    default:
        return std::nullopt;
    }
    return command(SetStopSize, QByteArrayView(&value, 1));
}

QByteArray purgeData(Purge which) {
    const char value = char(which);
    return command(PurgeData, QByteArrayView(&value, 1));
}

// The emptiness test must come before the first byte is read. Payload 65 00 01 C2 00 starts with
// 101, so it becomes command 1 with the value 00 01 C2 00.
std::optional<Reply> replyOf(const Telnet::Event& event) {
    if (event.kind != Telnet::Event::Subnegotiation || event.option != Telnet::ComPort ||
        event.payload.isEmpty() || quint8(event.payload[0]) <= ServerOffset)
        return std::nullopt;
    return Reply{quint8(quint8(event.payload[0]) - ServerOffset), event.payload.mid(1)};
}

std::optional<quint32> baudRateOf(const Reply& reply) {
    if (reply.command != SetBaudRate || reply.value.size() != 4)
        return std::nullopt;
    quint32 speed = 0;
    // Without the cast a signed C2 would widen to FFFFFFC2 and spoil the upper bytes. 00 01 C2 00
    // builds up as 0, 1, 0x1C2, 0x1C200.
    for (const char c : reply.value)
        speed = (speed << 8) | quint8(c);
    return speed;
}

} // namespace ComPort
