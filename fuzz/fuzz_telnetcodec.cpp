// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the Telnet stream parser. Whatever the bytes, the parser must not
// crash, must give the same data and commands however the stream is cut into segments, and
// must never let a command byte through as data. The same bytes taken as data must come back
// unchanged through escaping and parsing, with no command seen.
//
// Input layout: the first byte seeds where the stream is cut (a cut after byte i when the
// seed's bit i % 8 is set), the rest is the stream.
#include "fuzzsupport.h"
#include "platform/telnetcodec.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Result {
    QByteArray data;
    QList<Telnet::Event> events;
};

Result parse(QByteArrayView stream, quint8 seed) {
    Telnet::Parser parser;
    Result out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        if (seed & (1u << (i % 8))) {
            parser.feed(stream.sliced(from, i + 1 - from), &out.data, &out.events);
            from = i + 1;
        }
    }
    parser.feed(stream.sliced(from), &out.data, &out.events);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0)
        return 0;
    const quint8 seed = bytes[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(bytes + 1), qsizetype(size - 1));

    const Result whole = parse(stream, 0);
    const Result pieces = parse(stream, seed);
    check(whole.data == pieces.data);
    check(whole.events == pieces.events);
    check(whole.data.size() <= stream.size());
    for (const Telnet::Event& e : whole.events)
        check(e.payload.size() <= Telnet::Parser::MaxPayload);

    // Without any IAC the stream is all data.
    if (!stream.contains(char(Telnet::IAC)))
        check(whole.data == stream && whole.events.isEmpty());

    const Result roundTrip = parse(Telnet::escape(stream), seed);
    check(roundTrip.data == stream);
    check(roundTrip.events.isEmpty());

    // Every negotiation gets at most one well-formed answer about the same option.
    Telnet::Negotiator negotiator;
    negotiator.start();
    for (const Telnet::Event& e : whole.events) {
        if (e.kind != Telnet::Event::Negotiation)
            continue;
        const QByteArray reply = negotiator.receive(e.verb, e.option);
        check(reply.isEmpty() ||
              (reply.size() == 3 && quint8(reply[0]) == Telnet::IAC &&
               quint8(reply[1]) >= Telnet::WILL && quint8(reply[2]) == e.option));
    }
    return 0;
}
