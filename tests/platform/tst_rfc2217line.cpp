// SPDX-License-Identifier: MIT
#include "engine/flashmessages.h"
#include "fixtures/deviceserver.h"
#include "fixtures/eventwait.h"
#include "fixtures/hostiledeviceserver.h"
#include "platform/rfc2217line.h"
#include "platform/telnetcodec.h"
#include "unitsim/unitsim.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace FlashMessages;
using Hostile = HostileDeviceServer::Behaviour;

namespace {

constexpr int LongMs = 20000; // far above what any step needs on the loopback
constexpr qint64 MiB = 1024 * 1024;

// Qt decodes pairs of hexadecimal digits, so "FFAA05FA" becomes the four bytes FF AA 05 FA.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Ready and Ack both begin with FF, the byte that Telnet uses to start a command, so each answer
// also tests that the doubling is undone.
const QByteArray Ready = hex("FFAA05FA");
const QByteArray Ack = hex("FFAA06F9");

// The 256 bytes 00 to FF in order include those that Telnet treats specially, such as FF, carriage
// return and line feed.
QByteArray allByteValues() {
    QByteArray bytes;
    for (int v = 0; v < 256; ++v)
        bytes.append(char(v));
    return bytes;
}

// Keeps the failing cases quick. Waits elsewhere depend on these values: unconfirmedSpeedChange()
// allows 2000 ms for a loss that is due after confirmMs, 300 ms.
Rfc2217Line::Limits shortLimits() {
    Rfc2217Line::Limits limits;
    limits.openMs = 1500;
    limits.confirmMs = 300;
    limits.closeMs = 500;
    return limits;
}

// Only the speed is set, and the framing keeps the defaults of LineSettings.
LineSettings at(int speed) {
    LineSettings s;
    s.speed = speed;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(FakeDeviceServer::Behaviour)
Q_DECLARE_METATYPE(HostileDeviceServer::Behaviour)

class TestRfc2217Line : public QObject {
    Q_OBJECT

    std::unique_ptr<UnitSim> sim;
    // Bytes travel from line over a local connection to server, and from there through the pseudo
    // terminal to sim. Answers come back the same way.
    std::unique_ptr<DeviceServer> server;
    // Stays null in tests that open a line of their own to a fake or plain Telnet server.
    std::unique_ptr<Rfc2217Line> line;
    QByteArray in; // everything read from the line

    // A simulated unit behind a ser2net, and the line opened to it at 9600 bit/s.
    bool openOnUnit(const UnitSimConfig& config = {}) {
        // The unit must run before the server starts, because the server is given the path of the
        // unit's terminal.
        sim = std::make_unique<UnitSim>(config);
        server = std::make_unique<DeviceServer>();
        if (!sim->start() || !server->start(sim->slavePath()))
            return false;
        line = std::make_unique<Rfc2217Line>(server->name());
        line->setLimits(shortLimits());
        // Connected before the line opens so that no early byte is missed. Answers may come in
        // pieces and collect in the member, which is why the tests wait for the whole content with
        // QTRY_COMPARE.
        connect(line.get(), &SerialLine::readyRead, this, [this]() { in += line->readAll(); });
        in.clear();
        // The second argument is the name that error texts begin with, as serverKilledMidRun()
        // checks.
        return line->open(at(9600), QStringLiteral("COM5"));
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip all tests of the class, so a missing tool gives one clear
    // message.
    void initTestCase() {
        QVERIFY2(haveSer2net(), "ser2net is missing: scripts/install-deps.sh installs it");
    }

    // Taken down from the line backwards, so that the line closes while its server still runs and
    // does not see a lost connection. Resetting a pointer that is null does nothing.
    void cleanup() {
        line.reset();
        server.reset();
        sim.reset();
    }

    void parseName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host"); // empty: not a valid name
        QTest::addColumn<int>("port");
        QTest::newRow("host name") << "rfc2217://bench-7:2217"
                                   << "bench-7" << 2217;
        QTest::newRow("IPv4") << "rfc2217://10.1.2.3:4001"
                              << "10.1.2.3" << 4001;
        // The brackets only separate the address from the port and are not part of the host.
        QTest::newRow("IPv6") << "rfc2217://[fe80::1:2]:4001"
                              << "fe80::1:2" << 4001;
        QTest::newRow("scheme in capitals") << "RFC2217://unit.lab:1"
                                            << "unit.lab" << 1;
        QTest::newRow("no port") << "rfc2217://bench-7"
                                 << "" << 0;
        QTest::newRow("empty port") << "rfc2217://bench-7:"
                                    << "" << 0;
        QTest::newRow("port 0") << "rfc2217://bench-7:0"
                                << "" << 0;
        // The first value that does not fit 16 bits. Cut down to that size it would become 0.
        QTest::newRow("port too big") << "rfc2217://bench-7:65536"
                                      << "" << 0;
        QTest::newRow("port with a sign") << "rfc2217://bench-7:+80"
                                          << "" << 0;
        QTest::newRow("no host") << "rfc2217://:2217"
                                 << "" << 0;
        // Without brackets it is not clear whether the last colon belongs to the address or starts
        // the port, so the name is refused.
        QTest::newRow("IPv6 without brackets") << "rfc2217://fe80::1:4001"
                                               << "" << 0;
        QTest::newRow("not IPv6 in brackets") << "rfc2217://[bench]:4001"
                                              << "" << 0;
        QTest::newRow("path after the port") << "rfc2217://bench-7:2217/x"
                                             << "" << 0;
        QTest::newRow("blank in the host") << "rfc2217://bench 7:2217"
                                           << "" << 0;
        QTest::newRow("other scheme") << "telnet://bench-7:2217"
                                      << "" << 0;
        QTest::newRow("device path") << "/dev/ttyUSB0"
                                     << "" << 0;
    }
    void parseName() {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<Rfc2217Line::Address> address = Rfc2217Line::parseName(name);
        // A refused name gives a null QString, which compares equal to the empty host in the
        // table.
        QCOMPARE(address ? address->host : QString(), host);
        QCOMPARE(address ? int(address->port) : 0, port);
        QCOMPARE(isNetworkPortName(name),
                 name.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive));
    }

    // A poll starts FF AA: undoubled on the way it would reach the server as a command and
    // the unit would never answer; the answer starts FF AA too.
    void talksToTheUnit() {
        QVERIFY(openOnUnit());
        // The speed set by open() has to reach the unit before the poll is sent, or the unit would
        // read it at the wrong speed.
        QTRY_COMPARE(sim->programSpeed(), 9600);
        line->write(fixedMessage(REQ_POLL));
        QTRY_COMPARE(in, Ready);
        // The unit must see the poll exactly once and with a single FF, so the doubling ends at
        // the server.
        QCOMPARE(sim->requests(), QList<QByteArray>{fixedMessage(REQ_POLL)});
    }

    void allByteValuesBothWays() {
        UnitSimConfig config;
        config.memory = allByteValues();
        // The answers are compared exactly, so no further Ready may follow the change of mode.
        // With the default setting, switchesSpeed() receives more than one.
        config.readyAgainAfterModeMs = -1;
        QVERIFY(openOnUnit(config));
        QByteArray data = allByteValues();
        // Reversed, the block runs from FF down to 00 and cannot be mistaken for the ascending
        // bytes the memory starts with.
        std::reverse(data.begin(), data.end());
        line->write(fixedMessage(REQ_MODE_DOWNLOAD) + downloadBlock(1, 0, data));
        QTRY_COMPARE(in, Ack);
        // Block 1 lands at offset 256, so the first 256 bytes stay as configured and the upload
        // below can read them back.
        QCOMPARE(sim->memory().mid(256, 256), data);
        // Drops the Ack, so that the next comparison sees only the upload: four header bytes and
        // 256 data bytes.
        in.clear();
        line->write(fixedMessage(REQ_MODE_UPLOAD) + uploadRequest(0, 0));
        QTRY_COMPARE(in, hex("FFAA0600") + allByteValues());
    }

    // The unit acknowledges the speed request at the old speed and answers at the new one
    // only once the line follows; the poll written right after the change must reach it at
    // the new speed.
    void switchesSpeed_data() {
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("speed");
        QTest::newRow("57600") << int(REQ_BAUD_57600) << 57600;
        QTest::newRow("115200") << int(REQ_BAUD_115200) << 115200;
    }
    void switchesSpeed() {
        QFETCH(int, request);
        QFETCH(int, speed);
        QVERIFY(openOnUnit());
        line->write(fixedMessage(REQ_MODE_DOWNLOAD) + fixedMessage(request));
        QTRY_COMPARE(in, Ack);
        // True means only that the change was accepted. Confirmation comes later, and a missing
        // one is reported through lineLost, as unconfirmedSpeedChange() shows.
        QVERIFY(line->setSettings(at(speed)));
        // Written without waiting for the confirmation, so the line itself has to hold the poll
        // back until the server has changed speed.
        line->write(fixedMessage(REQ_POLL));
        QTRY_COMPARE(in, Ack + Ready + Ready);
        QCOMPARE(sim->programSpeed(), speed);
        QCOMPARE(sim->requests().last(), fixedMessage(REQ_POLL));
        QVERIFY(line->isOpen());
    }

    void refusesUnknownFraming() {
        QVERIFY(openOnUnit());
        LineSettings odd = at(9600);
        // 12 stands for 1.2 stop bits, which the Com Port Control option cannot express: it knows
        // 1, 1.5 and 2. The refusal must leave the open line as it was.
        odd.stopBitsTimesTen = 12;
        QVERIFY(!line->setSettings(odd));
        QVERIFY(line->isOpen());
    }

    // Input already received is dropped, and the server's purge answer never shows as data.
    void clearInputDropsWaitingBytes() {
        QVERIFY(openOnUnit());
        // Otherwise the handler from openOnUnit() would read the bytes at once and nothing would
        // wait in the line.
        disconnect(line.get(), &SerialLine::readyRead, this, nullptr);
        line->write(fixedMessage(REQ_POLL));
        QTRY_COMPARE(line->bytesAvailable(), qint64(Ready.size()));
        line->clearInput();
        QCOMPARE(line->bytesAvailable(), qint64(0));
        line->write(fixedMessage(REQ_POLL));
        // Four bytes and not eight: the first answer must not come back after it was cleared.
        QTRY_COMPARE(line->bytesAvailable(), qint64(Ready.size()));
        // Gives a late answer to the purge time to arrive, so that the last check would catch it
        // among the data.
        QTest::qWait(50);
        QCOMPARE(line->readAll(), Ready);
    }

    // The server is asked to purge only when bytes were waiting.
    void clearInputPurgesServerWhenBytesWaited() {
        FakeDeviceServer fake(FakeDeviceServer::ConfirmFirstOnly);
        Rfc2217Line net(fake.name());
        net.setLimits(shortLimits());
        QVERIFY(net.open(at(9600), QStringLiteral("COM5")));
        net.clearInput();
        net.write("a");
        // Bytes on one connection arrive in order. Once "a" is there, a purge sent before it would
        // have been counted, so the 0 below is conclusive.
        QTRY_COMPARE(fake.data, QByteArray("a"));
        QCOMPARE(fake.purges, 0);
        // Escaping doubles the FF, so five bytes go over the connection and the line must offer
        // four.
        fake.client->write(Telnet::escape(Ready));
        QTRY_COMPARE(net.bytesAvailable(), qint64(4));
        net.clearInput();
        QCOMPARE(net.bytesAvailable(), qint64(0));
        // The local bytes are gone at once, but the purge request still has to travel, so this
        // check waits.
        QTRY_COMPARE(fake.purges, 1);
    }

    // Closing sends what was written before; the next open gets the port again (from a server
    // that serves one client at a time). The answer to the first poll may come on either
    // connection.
    void closeSendsQueuedBytesAndReopens() {
        QVERIFY(openOnUnit());
        line->write(fixedMessage(REQ_POLL));
        // Closed straight after the write, with no event loop in between, so close() itself has to
        // see the poll off.
        line->close();
        QVERIFY(!line->isOpen());
        QTRY_COMPARE(sim->requests().size(), 1);
        QVERIFY(line->open(at(9600), QStringLiteral("COM5")));
        line->write(fixedMessage(REQ_POLL));
        QTRY_COMPARE(sim->requests().size(), 2);
        // The input holds one Ready or two, depending on where the first answer went, and it ends
        // with Ready in both cases.
        QTRY_VERIFY(in.endsWith(Ready));
    }

    void serverKilledMidRun() {
        QVERIFY(openOnUnit());
        QSignalSpy lost(line.get(), &SerialLine::lineLost);
        line->write(fixedMessage(REQ_POLL));
        // A complete exchange first proves that the line worked, so the loss below comes from
        // killing the server.
        QTRY_COMPARE(in, Ready);
        server->kill();
        QVERIFY(lost.wait(3000));
        // The line closes by itself when the connection is lost, without a call of close().
        QVERIFY(!line->isOpen());
        const QString reason = lost.first().first().toString();
        QVERIFY2(reason.startsWith(QStringLiteral("COM5 (") + line->name() +
                                   QStringLiteral(") failed: ")),
                 qPrintable(reason));
        line->write(fixedMessage(REQ_POLL)); // harmless on a lost line
        QCOMPARE(line->bytesAvailable(), qint64(0));
    }

    void openFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("connection refused")
            << QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort()) << 8002
            << "connection refused";
        // The ending .invalid is reserved and does not resolve in public DNS, so the lookup fails
        // wherever the test runs.
        QTest::newRow("unknown host") << "rfc2217://no-such-unit.invalid:2217" << 8002
                                      << "host no-such-unit.invalid not found";
        // The constructor takes a malformed name without complaint. open() reports it, with the
        // same number as a failed connection and the form the name should have.
        QTest::newRow("malformed name") << "rfc2217://bench-7" << 8002 << "rfc2217://HOST:PORT";
    }
    void openFailures() {
        QFETCH(QString, name);
        QFETCH(int, number);
        QFETCH(QString, textPart);
        Rfc2217Line net(name);
        net.setLimits(shortLimits());
        QVERIFY(!net.open(at(9600), QStringLiteral("COM5")));
        QVERIFY(!net.isOpen());
        QCOMPARE(net.errorNumber(), number);
        QVERIFY2(net.errorText().startsWith(QStringLiteral("COM5 (") + name + QLatin1Char(')')),
                 qPrintable(net.errorText()));
        QVERIFY2(net.errorText().contains(textPart), qPrintable(net.errorText()));
    }

    // A ser2net serving plain Telnet, without the Com Port Control option.
    void serverWithoutComPortControl() {
        sim = std::make_unique<UnitSim>();
        server = std::make_unique<DeviceServer>();
        QVERIFY(sim->start());
        QVERIFY(server->start(sim->slavePath(), QStringLiteral("telnet")));
        // A local line is destroyed when the test returns, before cleanup() stops the server.
        Rfc2217Line net(server->name());
        net.setLimits(shortLimits());
        QVERIFY(!net.open(at(9600), QStringLiteral("COM5")));
        QCOMPARE(net.errorNumber(), 8015);
        QVERIFY2(net.errorText().contains(QStringLiteral("does not control the line speed")),
                 qPrintable(net.errorText()));
    }

    void faultyServersAtOpen_data() {
        QTest::addColumn<FakeDeviceServer::Behaviour>("behaviour");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("textPart");
        // A silent server and one that refuses share number 8015 and differ in the text. The
        // silent one gets the remark in brackets, while the full stop in the next row shows that a
        // refusal does not.
        QTest::newRow("silent") << FakeDeviceServer::Silent << 8015
                                << "does not control the line speed (it is not an RFC 2217 server)";
        QTest::newRow("refuses com port")
            << FakeDeviceServer::RefuseComPort << 8015 << "does not control the line speed.";
        // What the server sent before closing is quoted in the error, so the user learns why it
        // hung up.
        QTest::newRow("closes at once") << FakeDeviceServer::CloseAtOnce << 8005
                                        << "closed the connection: \"Port already in use\"";
    }
    void faultyServersAtOpen() {
        QFETCH(FakeDeviceServer::Behaviour, behaviour);
        QFETCH(int, number);
        QFETCH(QString, textPart);
        FakeDeviceServer fake(behaviour);
        Rfc2217Line net(fake.name());
        Rfc2217Line::Limits limits = shortLimits();
        // The silent server makes open() wait until this limit runs out, so it is shorter here
        // than in shortLimits().
        limits.openMs = 300;
        net.setLimits(limits);
        QVERIFY(!net.open(at(9600), QStringLiteral("COM5")));
        QCOMPARE(net.errorNumber(), number);
        QVERIFY2(net.errorText().contains(textPart), qPrintable(net.errorText()));
    }

    // A speed change the server leaves unconfirmed, or confirms with another speed, loses the
    // line; the bytes held back for the new speed never go out.
    void unconfirmedSpeedChange_data() {
        QTest::addColumn<FakeDeviceServer::Behaviour>("behaviour");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("no confirmation")
            << FakeDeviceServer::ConfirmFirstOnly << "did not confirm the line speed 115200 bit/s";
        QTest::newRow("other speed") << FakeDeviceServer::ConfirmOther
                                     << "set the line to 1200 bit/s instead of 115200 bit/s";
    }
    void unconfirmedSpeedChange() {
        QFETCH(FakeDeviceServer::Behaviour, behaviour);
        QFETCH(QString, textPart);
        FakeDeviceServer fake(behaviour);
        Rfc2217Line net(fake.name());
        net.setLimits(shortLimits());
        // Both servers confirm the speed at opening, so the test gets as far as the change that
        // goes wrong.
        QVERIFY(net.open(at(9600), QStringLiteral("COM5")));
        net.write("a");
        // Shows that data reached the server before the change, so a missing "b" later is not due
        // to a dead connection.
        QTRY_COMPARE(fake.data, QByteArray("a"));
        QSignalSpy lost(&net, &SerialLine::lineLost);
        QVERIFY(net.setSettings(at(115200)));
        net.write("b");
        QVERIFY(lost.wait(2000));
        QVERIFY2(lost.first().first().toString().contains(textPart),
                 qPrintable(lost.first().first().toString()));
        QVERIFY(!net.isOpen());
        // Time for a "b" sent by mistake to arrive before the check that only "a" came through.
        QTest::qWait(50);
        QCOMPARE(fake.data, QByteArray("a"));
    }

    // A server that storms requests for options the line refuses, a hundred thousand of them,
    // gets one refusal for each side of each option; the unit behind it is still reached (once
    // the line has read through the storm at its pace).
    void optionStormAnsweredOnce() {
        UnitSim unit;
        QVERIFY(unit.start());
        HostileDeviceServer::Options options;
        options.behaviour = Hostile::OptionStorm;
        options.unitDevice = unit.slavePath();
        options.limitBytes = 300 * 1024; // 102400 requests
        HostileDeviceServer hostile(options);
        QVERIFY(hostile.start());
        Rfc2217Line net(hostile.name());
        Rfc2217Line::Limits limits = shortLimits();
        limits.openMs = LongMs; // the answer to the open comes after most of the storm
        net.setLimits(limits);
        QByteArray received;
        connect(&net, &SerialLine::readyRead, this, [&]() { received += net.readAll(); });
        QVERIFY(net.open(at(9600), QStringLiteral("COM5")));
        QVERIFY(
            waitUntil([&]() { return hostile.report().bytesSent >= options.limitBytes; }, LongMs));
        // The unit's answer comes after the whole storm: every request has been read by then.
        net.write(fixedMessage(REQ_POLL));
        QVERIFY(waitUntil([&]() { return received.contains(Ready); }, LongMs));
        const HostileDeviceServer::Report report = hostile.stop();
        QCOMPARE(report.requestsSent, options.limitBytes / 3);
        const qint64 opening = 100; // the line's own requests, the framing, the poll: about 50
        const qint64 refusals = 2 * 253 * 3;
        QVERIFY2(report.bytesReceived <= opening + refusals,
                 qPrintable(QString::number(report.bytesReceived)));
        QVERIFY(net.isOpen());
    }

    // What a server sends before the line is set up is bounded: a flood of data fails the open
    // at once, and so does a sub-negotiation that never ends; one that goes on too slowly for
    // that is named when the open's time is up.
    void hostileServersAtOpen_data() {
        QTest::addColumn<HostileDeviceServer::Behaviour>("behaviour");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<QString>("reason");
        QTest::newRow("flood") << Hostile::Flood << 0
                               << "the device server sent more than 4096 bytes of data before the "
                                  "line was set up.";
        QTest::newRow("endless sub-negotiation")
            << Hostile::EndlessSubnegotiation << 0
            << "the device server sent a sub-negotiation that never ended.";
        QTest::newRow("slow endless sub-negotiation")
            << Hostile::EndlessSubnegotiation << 100
            << "the device server sent a sub-negotiation that never ended.";
    }
    void hostileServersAtOpen() {
        QFETCH(HostileDeviceServer::Behaviour, behaviour);
        QFETCH(int, bytesPerSecond);
        QFETCH(QString, reason);
        HostileDeviceServer::Options options;
        options.behaviour = behaviour;
        options.bytesPerSecond = bytesPerSecond;
        HostileDeviceServer hostile(options);
        QVERIFY(hostile.start());
        Rfc2217Line net(hostile.name());
        Rfc2217Line::Limits limits = shortLimits();
        limits.openMs = 300;
        net.setLimits(limits);
        QVERIFY(!net.open(at(9600), QStringLiteral("COM5")));
        QCOMPARE(net.errorNumber(), 8015);
        QCOMPARE(net.errorText(), QStringLiteral("COM5 (") + hostile.name() +
                                      QStringLiteral(") cannot be opened: ") + reason);
    }

    // A flood once the line is open, with nobody reading: the line keeps a bounded part of it
    // and leaves the rest to the connection, which holds the server back; once read, the line
    // takes more.
    void floodWhileOpenIsBounded() {
        HostileDeviceServer::Options options;
        options.behaviour = Hostile::Flood;
        options.startOnceOpen = true;
        HostileDeviceServer hostile(options);
        QVERIFY(hostile.start());
        Rfc2217Line net(hostile.name());
        net.setLimits(shortLimits());
        QVERIFY(net.open(at(9600), QStringLiteral("COM5")));
        QVERIFY(
            waitUntil([&]() { return net.bytesAvailable() >= Rfc2217Line::InputLimit; }, LongMs));
        QTest::qWait(300); // room for what must not be taken
        const qint64 held = net.bytesAvailable();
        QVERIFY2(held <= Rfc2217Line::InputLimit + Rfc2217Line::ReadChunk,
                 qPrintable(QString::number(held)));
        const qint64 sent = hostile.report().bytesSent;
        QVERIFY2(sent < 64 * MiB, qPrintable(QString::number(sent)));
        QCOMPARE(net.readAll().size(), held);
        QVERIFY(
            waitUntil([&]() { return net.bytesAvailable() >= Rfc2217Line::InputLimit; }, LongMs));
        QVERIFY(net.isOpen());
    }

    // A server that misbehaves once the line is open loses the line, and says how.
    void hostileServersWhileOpen_data() {
        QTest::addColumn<HostileDeviceServer::Behaviour>("behaviour");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("moreToSend");
        QTest::newRow("endless sub-negotiation")
            << Hostile::EndlessSubnegotiation
            << "the device server sent a sub-negotiation that never ended." << false;
        QTest::newRow("stops reading")
            << Hostile::StopReading
            << "the device server does not take the bytes sent to it (64 KiB are waiting)." << true;
    }
    void hostileServersWhileOpen() {
        QFETCH(HostileDeviceServer::Behaviour, behaviour);
        QFETCH(QString, reason);
        QFETCH(bool, moreToSend);
        HostileDeviceServer::Options options;
        options.behaviour = behaviour;
        options.startAtBlock = 0;
        HostileDeviceServer hostile(options);
        QVERIFY(hostile.start());
        Rfc2217Line net(hostile.name());
        net.setLimits(shortLimits());
        QSignalSpy lost(&net, &SerialLine::lineLost);
        QVERIFY(net.open(at(9600), QStringLiteral("COM5")));
        net.write(downloadBlock(0, 0, QByteArray(BlockSize, 'a')));
        // More to send: a server that takes none of it is found once the system's buffers
        // and the line's own limit are full. A server that sends an endless sub-negotiation is
        // found from what it sends alone.
        const QByteArray chunk(16 * 1024, 'b');
        for (qint64 written = 0; moreToSend && net.isOpen() && written < 512 * MiB;
             written += chunk.size()) {
            net.write(chunk);
            QCoreApplication::processEvents();
        }
        QVERIFY(lost.count() == 1 || lost.wait(LongMs));
        QCOMPARE(lost.first().first().toString(),
                 QStringLiteral("COM5 (") + hostile.name() + QStringLiteral(") failed: ") + reason);
        QVERIFY(!net.isOpen());
        QCOMPARE(net.bytesAvailable(), qint64(0));
    }

    // A closed line ends its connection in the background until the server has closed its
    // end, within the close limit; cut short, it ends at once. Either way closingFinished()
    // tells so once.
    void closingInTheBackground_data() {
        QTest::addColumn<bool>("cut");
        QTest::newRow("within its limit") << false;
        QTest::newRow("cut short") << true;
    }
    void closingInTheBackground() {
        QFETCH(bool, cut);
        FakeDeviceServer fake(FakeDeviceServer::ConfirmFirstOnly); // never answers the close
        Rfc2217Line net(fake.name());
        net.setLimits(shortLimits());
        QVERIFY(net.open(at(9600), QStringLiteral("COM5")));
        QVERIFY(!net.isClosing());
        QSignalSpy finished(&net, &SerialLine::closingFinished);
        net.close();
        QVERIFY(net.isClosing());
        if (cut) {
            net.cutClosing();
            QCOMPARE(finished.count(), 1);
        } else {
            QVERIFY(finished.wait(LongMs));
        }
        QVERIFY(!net.isClosing());
        QTRY_COMPARE(fake.disconnections, 1);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRfc2217Line)
#include "tst_rfc2217line.moc"
