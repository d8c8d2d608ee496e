// SPDX-License-Identifier: MIT
#include "platform/telnetcodec.h"

#include <QStringList>
#include <QTest>

namespace {

// QByteArray::fromHex() skips characters that are not hex digits, so a mistyped digit in a row
// shortens the bytes instead of raising an error.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// "WILL 44", "SB 44 65000 1c200" (payload in hex), "CMD f1": one text per event.
QStringList describe(const QList<Telnet::Event>& events) {
    QStringList out;
    for (const Telnet::Event& e : events) {
        switch (e.kind) {
        case Telnet::Event::Negotiation: {
            // The index relies on the four verbs having consecutive codes in this order: fb gives
            // 0 for WILL, fe gives 3 for DONT. A Negotiation event with another verb would read
            // outside the array.
            const char* verbs[] = {"WILL", "WONT", "DO", "DONT"};
            out << QStringLiteral("%1 %2")
                       .arg(QLatin1String(verbs[e.verb - Telnet::WILL]))
                       .arg(int(e.option));
            break;
        }
        case Telnet::Event::Subnegotiation:
            // The option is printed in decimal and the payload in hex, so 2c appears as 44. An
            // empty payload leaves the space at the end, "SB 44 ", which the expected texts have
            // to include.
            out << QStringLiteral("SB %1 %2")
                       .arg(int(e.option))
                       .arg(QString::fromLatin1(e.payload.toHex()));
            break;
        case Telnet::Event::Command:
            out << QStringLiteral("CMD %1").arg(int(e.verb), 2, 16, QLatin1Char('0'));
            break;
        }
    }
    return out;
}

// data collects the bytes left after all commands are taken out, and events lists the commands in
// order. Where a command stood between data bytes is not recorded.
struct Parsed {
    QByteArray data;
    QStringList events;
};

// Feeds `stream` to a fresh parser in pieces cut at the given positions.
Parsed parseInPieces(const QByteArray& stream, const QList<qsizetype>& cuts) {
    // One parser takes all the pieces, since what it remembers between calls is what is being
    // tested. The cuts must be ascending and lie within the stream, because sliced() requires
    // valid ranges.
    Telnet::Parser parser;
    Parsed out;
    QList<Telnet::Event> events;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        parser.feed(QByteArrayView(stream).sliced(from, cut - from), &out.data, &events);
        from = cut;
    }
    // The rest after the last cut; with no cuts this is the whole stream in one call. feed() adds
    // to data and events, so the pieces join up by themselves.
    parser.feed(QByteArrayView(stream).sliced(from), &out.data, &events);
    out.events = describe(events);
    return out;
}

} // namespace

// The wire strings are written out by hand rather than built with the code under test, so an error
// made alike in writing and parsing still shows.
class TestTelnetCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void escape_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("no FF") << hex("0102aa") << hex("0102aa");
        // Only the byte ff is doubled. The fa after it stays single, because it means something
        // only directly after an unpaired ff.
        QTest::newRow("marker") << hex("ffaa05fa") << hex("ffffaa05fa");
        QTest::newRow("FF run") << hex("ffffff") << hex("ffffffffffff");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void escape() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, wire);
        QCOMPARE(Telnet::escape(data), wire);
        // The way back: parsing the escaped bytes has to give the original, so both directions
        // agree on the doubling.
        QCOMPARE(parseInPieces(wire, {}).data, data);
    }

    // Each stream gives the same data and commands whole, cut at any one position, and byte
    // by byte.
    void parse_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("events");
        // fe is the code of DONT, but without ff before it it is ordinary data.
        QTest::newRow("plain data") << hex("000102fe") << hex("000102fe") << QStringList();
        QTest::newRow("doubled FF in data")
            << hex("ffffaa05fa") << hex("ffaa05fa") << QStringList();
        // 41, then ff fb 2c as WILL 44, then 42, then ff fe 01 as DONT 1, then 43. The data closes
        // up to 41 42 43.
        QTest::newRow("negotiations around data")
            << hex("41fffb2c42fffe0143") << hex("414243")
            << QStringList{QStringLiteral("WILL 44"), QStringLiteral("DONT 1")};
        QTest::newRow("server opening")
            << hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c") << QByteArray()
            << QStringList{QStringLiteral("WILL 3"), QStringLiteral("DO 3"),
                           QStringLiteral("WILL 1"), QStringLiteral("DONT 1"),
                           QStringLiteral("DO 0"),   QStringLiteral("WILL 0"),
                           QStringLiteral("DO 44")};
        // ff fa 2c opens option 44, 65 00 01 c2 00 is the payload and ff f0 ends it. The ff ff aa
        // that follows is data again, ff aa.
        QTest::newRow("speed confirmation") << hex("fffa2c650001c200fff0ffffaa") << hex("ffaa")
                                            << QStringList{QStringLiteral("SB 44 650001c200")};
        // After 65 00 00 come two doubled ff, kept as ff ff, and then ff f0 as the end. Pairing
        // from the wrong byte would miss the end and swallow the 11.
        QTest::newRow("escaped FF inside a sub-negotiation")
            << hex("fffa2c650000fffffffffff011") << hex("11")
            << QStringList{QStringLiteral("SB 44 650000ffff")};
        QTest::newRow("line and modem state notifications")
            << hex("fffa2c6a60fff0fffa2c6b00fff0") << QByteArray()
            << QStringList{QStringLiteral("SB 44 6a60"), QStringLiteral("SB 44 6b00")};
        // With no sub-negotiation open, ff f0 is reported as a plain command and not as an end.
        QTest::newRow("other commands")
            << hex("fff1fff9aafff0") << hex("aa")
            << QStringList{QStringLiteral("CMD f1"), QStringLiteral("CMD f9"),
                           QStringLiteral("CMD f0")};
        QTest::newRow("empty sub-negotiation")
            << hex("fffa2cfff001") << hex("01") << QStringList{QStringLiteral("SB 44 ")};
        // The unfinished payload 65 01 is dropped without an event. The interrupting WILL 0 still
        // counts, and the 02 after it is data.
        QTest::newRow("sub-negotiation interrupted by a command")
            << hex("fffa2c6501fffb0002") << hex("02") << QStringList{QStringLiteral("WILL 0")};
        QTest::newRow("sub-negotiation interrupted by a new one")
            << hex("fffa2c6501fffa2c6600fff0") << QByteArray()
            << QStringList{QStringLiteral("SB 44 6600")};
        // A bare f0 belongs to the payload; it takes an ff directly before it to end the
        // sub-negotiation.
        QTest::newRow("SE bytes inside a sub-negotiation")
            << hex("fffa2c70f0f0fff0") << QByteArray()
            << QStringList{QStringLiteral("SB 44 70f0f0")};
        // 200 payload bytes are more than the parser keeps. The event holds the first MaxPayload
        // of them, the end is still recognised, and 7a arrives as data.
        QByteArray longPayload = hex("fffa2c");
        longPayload.append(200, 'x');
        longPayload.append(hex("fff07a"));
        QTest::newRow("over-long sub-negotiation is cut")
            << longPayload << hex("7a")
            << QStringList{
                   QStringLiteral("SB 44 ") +
                   QString::fromLatin1(QByteArray(Telnet::Parser::MaxPayload, 'x').toHex())};
    }
    void parse() {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, events);
        // The uncut stream is checked first, so a wrong row fails with a readable comparison
        // before the cut positions are tried.
        const Parsed whole = parseInPieces(stream, {});
        QCOMPARE(whole.data, data);
        QCOMPARE(whole.events, events);
        // Both pieces are non-empty: a stream of 7 bytes is split in 6 ways, which puts a cut
        // inside each multi-byte command once.
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            const Parsed split = parseInPieces(stream, {cut});
            QVERIFY2(split.data == data && split.events == events,
                     qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
        // Cuts at 1 to n - 1 make n pieces of one byte, so the parser has to carry its state over
        // every boundary in a single run.
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < stream.size(); ++i)
            everyByte << i;
        const Parsed bytewise = parseInPieces(stream, everyByte);
        QCOMPARE(bytewise.data, data);
        QCOMPARE(bytewise.events, events);
    }

    // The bytes of a sub-negotiation not yet ended are counted in full, also those cut from
    // its payload, however the stream is cut; its end, or an interruption, ends the count.
    void openSubnegotiationBytes_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<qint64>("open");
        // 4 opening bytes and 5000 more make 5004, well beyond the payload kept, so a count taken
        // from the stored payload would be too small.
        QByteArray endless = hex("fffa2c65");
        endless.append(5000, 'x');
        QTest::newRow("none") << hex("41fffb2c42") << qint64(0);
        // The count is of raw bytes from the opening ff on: ff fa 2c 65 00 is 5.
        QTest::newRow("begun") << hex("fffa2c6500") << qint64(5);
        // Both bytes of a doubled ff count, although they give one payload byte: 4 + 2 = 6.
        QTest::newRow("doubled FF inside") << hex("fffa2c65ffff") << qint64(6);
        // The last ff may start an end, a doubled byte or another command. Until the next byte
        // decides, it counts as part of the open sub-negotiation.
        QTest::newRow("inside an IAC") << hex("fffa2c65ff") << qint64(5);
        QTest::newRow("far past the payload kept") << endless << qint64(endless.size());
        QTest::newRow("ended") << endless + hex("fff0") << qint64(0);
        QTest::newRow("interrupted") << endless + hex("fffb00") << qint64(0);
        QTest::newRow("a new one after the end") << hex("fffa2c65fff0fffa2c") << qint64(3);
    }
    void openSubnegotiationBytes() {
        QFETCH(QByteArray, stream);
        QFETCH(qint64, open);
        // The step is at least 1, so short streams are cut at each position; 5004 bytes give a
        // step of 714 and 8 cuts. Cut 0, and cut size where it is reached, feed an empty piece,
        // which must change nothing.
        for (qsizetype cut = 0; cut <= stream.size();
             cut += qMax<qsizetype>(1, stream.size() / 7)) {
            Telnet::Parser parser;
            QByteArray data;
            QList<Telnet::Event> events;
            parser.feed(QByteArrayView(stream).first(cut), &data, &events);
            parser.feed(QByteArrayView(stream).sliced(cut), &data, &events);
            QCOMPARE(parser.openSubnegotiationBytes(), open);
        }
    }

    void comPortCommands_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("wire");
        // The speed goes out as four bytes, highest first: 115200 is 0001c200.
        QTest::newRow("115200 bit/s")
            << ComPort::setBaudRate(115200) << hex("fffa2c010001c200fff0");
        QTest::newRow("9600 bit/s") << ComPort::setBaudRate(9600) << hex("fffa2c0100002580fff0");
        // The value 00 ff 00 ff has each ff doubled on the wire, so its four bytes take six. The
        // closing ff f0 is not escaped.
        QTest::newRow("speed with an FF byte")
            << ComPort::setBaudRate(0x00ff00ff) << hex("fffa2c0100ffff00fffffff0");
        QTest::newRow("8 data bits") << ComPort::setDataSize(8) << hex("fffa2c0208fff0");
        // setParity() and setStopSize() return an optional, which is empty for a value they do not
        // know. Dereferencing it here is valid because N, E, S, 10 and 15 are accepted.
        QTest::newRow("no parity") << *ComPort::setParity('N') << hex("fffa2c0301fff0");
        QTest::newRow("even parity") << *ComPort::setParity('E') << hex("fffa2c0303fff0");
        QTest::newRow("space parity") << *ComPort::setParity('S') << hex("fffa2c0305fff0");
        QTest::newRow("1 stop bit") << *ComPort::setStopSize(10) << hex("fffa2c0401fff0");
        // Stop bits are passed in tenths, so 15 means 1.5 and is sent as code 3, while 10 is sent
        // as 1.
        QTest::newRow("1.5 stop bits") << *ComPort::setStopSize(15) << hex("fffa2c0403fff0");
        QTest::newRow("purge received data")
            << ComPort::purgeData(ComPort::PurgeReceive) << hex("fffa2c0c01fff0");
    }
    void comPortCommands() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, wire);
        QCOMPARE(command, wire);
    }

    void comPortRejectsUnknownFraming() {
        QVERIFY(!ComPort::setParity('X'));
        // 12 would mean 1.2 stop bits, for which there is no code; it is refused and not rounded
        // to a neighbour.
        QVERIFY(!ComPort::setStopSize(12));
    }

    void comPortReplies_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("command");  // -1: no reply
        QTest::addColumn<qint64>("speed"); // -1: no speed
        // A reply carries the client's command number plus 100: 65 hex is 101, so command 1, and
        // 70 hex is 112, so command 12.
        QTest::newRow("speed") << hex("fffa2c650001c200fff0") << 1 << qint64(115200);
        QTest::newRow("speed with an escaped FF")
            << hex("fffa2c6500ffff00fffffff0") << 1 << qint64(0x00ff00ff);
        // Three speed bytes instead of four: the reply is still recognised as command 1, but no
        // speed is read from it.
        QTest::newRow("short speed") << hex("fffa2c650001c2fff0") << 1 << qint64(-1);
        QTest::newRow("data size") << hex("fffa2c6608fff0") << 2 << qint64(-1);
        QTest::newRow("purge") << hex("fffa2c7001fff0") << 12 << qint64(-1);
        QTest::newRow("modem state") << hex("fffa2c6b00fff0") << 7 << qint64(-1);
        // Code 01 lies below the range of replies, so a server that echoes the client's own
        // command is not taken to have confirmed it.
        QTest::newRow("client command echoed") << hex("fffa2c0100002580fff0") << -1 << qint64(-1);
        // The payload is that of a valid speed reply, but it comes under option 24 instead of 44
        // and must be ignored.
        QTest::newRow("other option") << hex("fffa18650001c200fff0") << -1 << qint64(-1);
    }
    void comPortReplies() {
        QFETCH(QByteArray, stream);
        QFETCH(int, command);
        QFETCH(qint64, speed);
        Telnet::Parser parser;
        QByteArray data;
        QList<Telnet::Event> events;
        parser.feed(stream, &data, &events);
        // Checked before events[0] is used, which would be out of range had the parser reported
        // nothing.
        QCOMPARE(events.size(), 1);
        const std::optional<ComPort::Reply> reply = ComPort::replyOf(events[0]);
        QCOMPARE(reply ? int(reply->command) : -1, command);
        const std::optional<quint32> baud = reply ? ComPort::baudRateOf(*reply) : std::nullopt;
        // Speeds are unsigned 32-bit values, so the comparison is made in 64 bits, where -1 for
        // "no speed" cannot clash with a real one.
        QCOMPARE(baud ? qint64(*baud) : qint64(-1), speed);
    }

    // Negotiations the server sends after the client's start(); what the client answers and
    // which options end up on.
    void negotiation_data() {
        QTest::addColumn<QByteArray>("received"); // IAC verb option triples
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("comPort");
        QTest::addColumn<bool>("comPortRefused");
        QTest::addColumn<bool>("binaryIn");
        // WILL 3, DO 3, DO 0, WILL 0 and DO 44 agree to what start() asked for and need no answer.
        // WILL 1 is a new offer and gets DONT 1; the DONT 1 that follows concerns an option that
        // is off and gets nothing.
        QTest::newRow("server's opening") << hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c")
                                          << hex("fffe01") << true << false << true;
        QTest::newRow("repeated agreement is not answered")
            << hex("fffd2cfffd2cfffb00fffb00") << QByteArray() << true << false << true;
        // DONT 44 answers the client's own WILL 44, so it is recorded as a refusal and not replied
        // to.
        QTest::newRow("com port refused")
            << hex("fffe2cfffb00") << QByteArray() << false << true << true;
        QTest::newRow("unknown options declined")
            << hex("fffd18fffb05") << hex("fffc18fffe05") << false << false << false;
        // Each switch-off of an active option is confirmed once: WONT 0 with DONT 0, DONT 44 with
        // WONT 44. The port option was agreed before, so it ends as off but not as refused.
        QTest::newRow("agreed, then switched off")
            << hex("fffd2cfffb00fffc00fffe2c") << hex("fffe00fffc2c") << false << false << false;
        QTest::newRow("switch-off of an option never on")
            << hex("fffe18fffc18") << QByteArray() << false << false << false;
        // A server that repeats its requests endlessly gets one refusal for each side of each
        // option, since nothing changes.
        QTest::newRow("repeated requests for refused options refused once")
            << hex("fffd18fffb18fffd18fffb05fffd18fffb18fffb05") << hex("fffc18fffe18fffe05")
            << false << false << false;
        // The first WILL 0 agrees to the client's request and is silent. WONT 0 then gets DONT 0,
        // the next WILL 0 gets DO 0, the next WONT 0 gets DONT 0, and the last one changes
        // nothing.
        QTest::newRow("each change of an option answered")
            << hex("fffb00fffc00fffb00fffc00fffc00") << hex("fffe00fffd00fffe00") << false << false
            << false;
    }
    void negotiation() {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, replies);
        QFETCH(bool, comPort);
        QFETCH(bool, comPortRefused);
        QFETCH(bool, binaryIn);
        Telnet::Negotiator negotiator;
        // start() has to come before receive(), because the negotiator answers according to what
        // it has asked for. Option 44 is offered for the client's side alone; the other two are
        // requested in both directions.
        QCOMPARE(negotiator.start(),
                 hex("fffb00fffd00fffb03fffd03fffb2c")); // BINARY, SGA both ways, COM-PORT
        QCOMPARE(negotiator.start(), QByteArray());      // asked once only
        QByteArray answered;
        // Each step takes one triple and passes on its verb and option, skipping the leading ff.
        // The casts matter where char is signed, since fb would otherwise become a negative
        // number.
        for (qsizetype i = 0; i + 2 < received.size(); i += 3)
            answered += negotiator.receive(quint8(received[i + 1]), quint8(received[i + 2]));
        QCOMPARE(answered, replies);
        // local() is the client's side, switched on by a DO from the server; remote() is the
        // server's side, switched on by its WILL. Swapping them would mix up the two directions of
        // BINARY.
        QCOMPARE(negotiator.local(Telnet::ComPort), comPort);
        QCOMPARE(negotiator.localRefused(Telnet::ComPort), comPortRefused);
        QCOMPARE(negotiator.remote(Telnet::Binary), binaryIn);
    }
};

// No application object is created, which suffices because the codec works on bytes in memory. A
// test that needs timers or an event loop would need another main.
QTEST_APPLESS_MAIN(TestTelnetCodec)
#include "tst_telnetcodec.moc"
