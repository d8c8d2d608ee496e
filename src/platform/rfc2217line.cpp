// SPDX-License-Identifier: MIT
#include "platform/rfc2217line.h"

#include "platform/telnetcodec.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QString Scheme = QStringLiteral("rfc2217://");
const QString EndlessSubnegotiationText =
    QStringLiteral("the device server sent a sub-negotiation that never ended.");

bool isHostName(QStringView host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('.') || c == QLatin1Char('_');
        if (!ok)
            return false;
    }
    return true;
}

std::optional<quint16> portNumber(QStringView text) {
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

QString seconds(int ms) {
    return QString::number(ms / 1000.0) +
           (ms == 1000 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

// Printable text a server sent before closing (a "port in use" notice), for the error text.
QString serverNotice(const QByteArray& data) {
    QString text = QString::fromLatin1(data.left(200)).simplified();
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            c = QLatin1Char('?');
    }
    return text;
}

// Paces what is taken from a connection: at most Rfc2217Line::ReadRate bytes a second, in
// pieces of at most Rfc2217Line::ReadBurst. A server that sends faster than that is held back
// by its connection and costs this side next to nothing, however fast it goes.
class ReadPace {
public:
    ReadPace() { clock.start(); }

    // Takes what the pace allows now; *more tells that bytes were left waiting, for a later
    // call. Once the pace allows all that waits, readAll() takes it, which also lets the socket
    // read from the system again when its buffer was full.
    QByteArray take(QTcpSocket* socket, bool* more) {
        const qint64 now = clock.elapsed();
        budget = qMin(Rfc2217Line::ReadBurst,
                      budget + (now - refilledAt) * Rfc2217Line::ReadRate / 1000);
        refilledAt = now;
        const qint64 waiting = socket->bytesAvailable();
        const QByteArray bytes = waiting <= budget ? socket->readAll()
                                 : budget > 0      ? socket->read(budget)
                                                   : QByteArray();
        budget -= bytes.size();
        *more = socket->bytesAvailable() > 0;
        return bytes;
    }

private:
    QElapsedTimer clock;
    qint64 refilledAt = 0;
    qint64 budget = Rfc2217Line::ReadBurst;
};

// A connection being ended. Some servers drop bytes that they have received but not yet passed
// to their port when the client's end of the connection arrives, so the end is only sent once
// the server has answered a question asked after the last data (the current speed; the time
// limit when it never answers). Until the server has closed its side, whatever it sends is
// read and dropped: closing with unread bytes would reset the connection. It is read at the
// line's pace until the answer is in (then merely dropped). Deletes itself when done; deleting
// it early cuts the connection.
class ClosingConnection : public QObject {
public:
    ClosingConnection(QTcpSocket* connection, int limit, QObject* parent)
        : QObject(parent)
        , socket(connection)
        , limitMs(limit) {
        socket->setParent(this);
        paused.setSingleShot(true);
        paused.setInterval(Rfc2217Line::ReadPauseMs);
        connect(&paused, &QTimer::timeout, this, [this]() { takeIncoming(true); });
        connect(socket, &QTcpSocket::readyRead, this, [this]() { takeIncoming(true); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this]() {
            if (ending)
                shutDownWhenWritten();
        });
        connect(socket, &QTcpSocket::disconnected, this, &ClosingConnection::finish);
        connect(socket, &QTcpSocket::errorOccurred, this, &ClosingConnection::finish);
        QTimer::singleShot(limitMs / 2, this, [this]() { endSending(); });
        QTimer::singleShot(limitMs, this, &ClosingConnection::finish);
        socket->write(ComPort::setBaudRate(0)); // 0 asks for the current speed
        socket->flush();
    }
    // Deleted before it is done (its owner goes, the program ends): the ending is completed
    // here, waiting for the socket within the time limit, so that the last bytes written are
    // not lost with a reset connection.
    ~ClosingConnection() override {
        socket->disconnect(this);
        if (!done) {
            const QDeadlineTimer deadline(limitMs);
            const QDeadlineTimer answer(limitMs / 2);
            takeIncoming(false);
            while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
                if (!ending && answer.hasExpired())
                    endSending();
                if (ending)
                    shutDownWhenWritten();
                if (socket->bytesToWrite() > 0) {
                    if (!socket->waitForBytesWritten(int(deadline.remainingTime())))
                        break;
                    continue;
                }
                const QDeadlineTimer& until = ending ? deadline : answer;
                if (!socket->waitForReadyRead(int(until.remainingTime()))) {
                    if (ending)
                        break;
                    continue;
                }
                takeIncoming(false);
            }
        }
        socket->abort();
    }
    // Cuts the connection short.
    void cut() {
        done = true;
        delete this;
    }

private:
    // Reads what came, at the line's pace when `paced`.
    void takeIncoming(bool paced) {
        if (ending) {
            socket->readAll(); // nothing more to look for
            return;
        }
        bool more = false;
        const QByteArray bytes = paced ? pace.take(socket, &more) : socket->readAll();
        if (more && !paused.isActive())
            paused.start();
        QByteArray data;
        QList<Telnet::Event> events;
        parser.feed(bytes, &data, &events);
        for (const Telnet::Event& event : events) {
            const std::optional<ComPort::Reply> reply = ComPort::replyOf(event);
            if (reply && reply->command == ComPort::SetBaudRate)
                endSending();
        }
    }
    void finish() {
        done = true;
        deleteLater();
    }
    void endSending() {
        ending = true;
        shutDownWhenWritten();
    }
    void shutDownWhenWritten() {
        if (shutDown || socket->bytesToWrite() > 0 || socket->socketDescriptor() < 0)
            return;
        shutDown = true;
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    }

    QTcpSocket* socket;
    int limitMs;
    Telnet::Parser parser;
    ReadPace pace;
    QTimer paused; // bytes wait that the pace has not allowed yet
    bool done = false;
    bool ending = false;
    bool shutDown = false;
};

} // namespace

bool isNetworkPortName(const QString& name) {
    return name.startsWith(Scheme, Qt::CaseInsensitive);
}

QString networkPortKey(const QString& name) {
    const std::optional<Rfc2217Line::Address> address = Rfc2217Line::parseName(name);
    if (!address)
        return name;
    const QHostAddress ip(address->host);
    QString host = address->host.toLower();
    if (ip.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + ip.toString() + QLatin1Char(']');
    else if (ip.protocol() == QAbstractSocket::IPv4Protocol)
        host = ip.toString();
    return QStringLiteral("rfc2217://") + host + QLatin1Char(':') + QString::number(address->port);
}

std::optional<Rfc2217Line::Address> Rfc2217Line::parseName(const QString& name) {
    if (!isNetworkPortName(name))
        return std::nullopt;
    const QStringView rest = QStringView(name).sliced(Scheme.size());
    Address address;
    QStringView portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || rest.sliced(close + 1).size() < 1 || rest[close + 1] != QLatin1Char(':'))
            return std::nullopt;
        address.host = rest.sliced(1, close - 1).toString();
        QHostAddress ip;
        if (!ip.setAddress(address.host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        portText = rest.sliced(close + 2);
    } else {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return std::nullopt;
        const QStringView host = rest.first(colon);
        if (!isHostName(host))
            return std::nullopt;
        address.host = host.toString();
        portText = rest.sliced(colon + 1);
    }
    const std::optional<quint16> port = portNumber(portText);
    if (!port)
        return std::nullopt;
    address.port = *port;
    return address;
}

struct Rfc2217Line::Private {
    Limits limits;
    State state = State::Closed;
    QTcpSocket* socket = nullptr;
    QPointer<ClosingConnection> lingering; // a closed connection not yet ended
    Telnet::Parser parser;
    Telnet::Negotiator negotiator;
    QString label;
    LineSettings settings; // as last asked for
    int speedRequests = 0; // SET-BAUDRATE sent and not yet answered
    bool framingSent = false;
    QByteArray held; // escaped bytes waiting for a speed confirmation
    QByteArray input;
    QTimer confirmTimer;
    // opening
    QTimer openTimer;      // the time limit of the open
    QTimer lingeringTimer; // the wait for the end of the connection before
    QMetaObject::Connection lingeringGone;
    bool connected = false;
    bool anyTelnet = false;   // the server sent at least one Telnet command
    bool inBeginOpen = false; // an answer now would come from inside beginOpen()
    bool batching = false;    // replies are collected and handed to the system together
    bool readingHeld = false; // InputLimit bytes wait unread: the connection is not read
    ReadPace pace;
    QTimer readPaused; // bytes wait that the pace has not allowed yet
    QMetaObject::Connection lingeringEnded;
    // results
    int errorNumber = 0;
    QString errorText;
};

Rfc2217Line::Rfc2217Line(const QString& name, QObject* parent)
    : SerialLine(parent)
    , d(new Private)
    , portName(name) {
    d->confirmTimer.setSingleShot(true);
    connect(&d->confirmTimer, &QTimer::timeout, this, &Rfc2217Line::onConfirmTimeout);
    d->openTimer.setSingleShot(true);
    connect(&d->openTimer, &QTimer::timeout, this, &Rfc2217Line::onOpenTimeout);
    d->readPaused.setSingleShot(true);
    d->readPaused.setInterval(ReadPauseMs);
    connect(&d->readPaused, &QTimer::timeout, this, &Rfc2217Line::onReadyRead);
    d->lingeringTimer.setSingleShot(true);
    connect(&d->lingeringTimer, &QTimer::timeout, this, [this] {
        if (d->lingering)
            d->lingering->cut();
        connectToServer();
    });
}

Rfc2217Line::~Rfc2217Line() {
    close(); // what was written still goes out
    disconnect(d->lingeringEnded);
    if (d->socket) {
        d->socket->disconnect(this);
        d->socket->abort();
    }
    delete d;
}

void Rfc2217Line::setLimits(const Limits& limits) {
    d->limits = limits;
}

QString Rfc2217Line::prefix() const {
    return d->label + QStringLiteral(" (") + portName + QStringLiteral(")");
}

bool Rfc2217Line::open(const LineSettings& settings, const QString& label) {
    QPointer<Rfc2217Line> self(this);
    bool result = false;
    bool finished = false;
    QEventLoop loop;
    const QMetaObject::Connection done =
        connect(this, &SerialLine::openFinished, &loop, [&](bool ok) {
            result = ok;
            finished = true;
            loop.quit();
        });
    beginOpen(settings, label);
    if (!finished)
        loop.exec();
    if (!self)
        return false;
    disconnect(done);
    return result && d->state == State::Open;
}

// The open fails before it has begun: the answer still comes from the event loop.
void Rfc2217Line::refuseOpen(int number, const QString& text) {
    d->errorNumber = number;
    d->errorText = text;
    const quint64 generation = openGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == openGeneration)
                Q_EMIT openFinished(false);
        },
        Qt::QueuedConnection);
}

void Rfc2217Line::beginOpen(const LineSettings& settings, const QString& label) {
    if (d->state == State::Opening) {
        refuseOpen(8021, label + QStringLiteral(" (") + portName +
                             QStringLiteral(") cannot be opened: it is being opened already."));
        return;
    }
    if (d->state == State::Open)
        close();
    ++openGeneration;
    d->label = label;
    d->errorNumber = 0;
    d->errorText.clear();
    if (!ComPort::setParity(settings.parity) || !ComPort::setStopSize(settings.stopBitsTimesTen) ||
        settings.dataBits < 5 || settings.dataBits > 8 || settings.speed <= 0) {
        refuseOpen(8015, prefix() + QStringLiteral(" cannot be set to this framing."));
        return;
    }
    if (!parseName(portName)) {
        refuseOpen(8002,
                   prefix() + QStringLiteral(
                                  " is not a network port name: the form is rfc2217://HOST:PORT."));
        return;
    }
    d->settings = settings;
    d->speedRequests = 0;
    d->framingSent = false;
    d->held.clear();
    d->input.clear();
    d->parser.reset();
    d->negotiator = Telnet::Negotiator();
    d->connected = false;
    d->anyTelnet = false;
    d->state = State::Opening;
    d->inBeginOpen = true;
    const auto leaving = qScopeGuard([this] { d->inBeginOpen = false; });
    // A connection closed before counts as gone once the server has closed its end; until
    // then a new one could be turned away by a server that serves one client at a time.
    if (d->lingering) {
        d->lingeringGone = connect(d->lingering.data(), &QObject::destroyed, this, [this] {
            d->lingeringTimer.stop();
            QMetaObject::invokeMethod(
                this, [this] { connectToServer(); }, Qt::QueuedConnection);
        });
        d->lingeringTimer.start(d->limits.closeMs);
        return;
    }
    connectToServer();
}

void Rfc2217Line::connectToServer() {
    disconnect(d->lingeringGone);
    d->lingeringTimer.stop();
    if (d->state != State::Opening || d->socket)
        return;
    const std::optional<Address> address = parseName(portName);
    auto* socket = new QTcpSocket(this);
    d->socket = socket;
    // Qt's own buffer stops taking bytes from the system at this size.
    socket->setReadBufferSize(ReadChunk);
    connect(socket, &QTcpSocket::connected, this, &Rfc2217Line::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &Rfc2217Line::onReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &Rfc2217Line::onSocketFailed);
    connect(socket, &QTcpSocket::disconnected, this, &Rfc2217Line::onSocketFailed);
    d->openTimer.start(d->limits.openMs);
    socket->connectToHost(address->host, address->port);
}

// The time limit of the open ran out.
void Rfc2217Line::onOpenTimeout() {
    if (d->state != State::Opening)
        return;
    const std::optional<Address> address = parseName(portName);
    if (!d->connected) {
        failOpen(8002, address->host + QStringLiteral(" did not answer within ") +
                           seconds(d->limits.openMs) + QLatin1Char('.'));
    } else if (d->parser.openSubnegotiationBytes() > 0) {
        failOpen(8015, EndlessSubnegotiationText);
    } else if (!d->negotiator.local(Telnet::ComPort)) {
        failOpen(8015, QStringLiteral("the device server does not control the line speed") +
                           (d->anyTelnet ? QString()
                                         : QStringLiteral(" (it is not an RFC 2217 server)")) +
                           QLatin1Char('.'));
    } else {
        failOpen(8015, QStringLiteral("the device server did not confirm the line speed ") +
                           QString::number(d->settings.speed) + QStringLiteral(" bit/s within ") +
                           seconds(d->limits.openMs) + QLatin1Char('.'));
    }
}

void Rfc2217Line::failOpen(int number, const QString& reason) {
    if (d->state != State::Opening)
        return;
    d->state = State::Closed;
    d->errorNumber = number;
    d->errorText = prefix() + QStringLiteral(" cannot be opened: ") + reason;
    d->confirmTimer.stop();
    d->openTimer.stop();
    d->lingeringTimer.stop();
    disconnect(d->lingeringGone);
    if (d->socket) {
        QTcpSocket* socket = d->socket;
        d->socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (d->inBeginOpen)
        refuseOpen(d->errorNumber, d->errorText); // told from the event loop all the same
    else
        Q_EMIT openFinished(false);
}

void Rfc2217Line::onConnected() {
    d->connected = true;
    // Each block goes out as soon as it is written.
    d->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    sendRaw(d->negotiator.start());
}

void Rfc2217Line::sendRaw(const QByteArray& bytes) {
    if (!d->socket || bytes.isEmpty() || !roomToSend())
        return;
    d->socket->write(bytes);
    // Hand the bytes to the system now rather than at the next event-loop turn (the replies to
    // one read together, once it is done).
    if (!d->batching)
        d->socket->flush();
}

// False, with the line lost (or the open failed), when more than OutputLimit bytes already
// wait for the server: one that takes none of them gets no more. A single write of any size
// still goes out to a server that takes it.
bool Rfc2217Line::roomToSend() {
    if (d->socket->bytesToWrite() + d->held.size() <= OutputLimit)
        return true;
    const QString reason =
        QStringLiteral("the device server does not take the bytes sent to it (") +
        QString::number(OutputLimit / 1024) + QStringLiteral(" KiB are waiting).");
    if (d->state == State::Opening)
        failOpen(8021, reason);
    else
        loseLine(prefix() + QStringLiteral(" failed: ") + reason);
    return false;
}

namespace {

// Asks the kernel to acknowledge what arrives next without delay. A server that sends a reply
// in pieces (as a serial port hands them over) holds each piece back until the one before is
// acknowledged; a delayed acknowledgement then costs up to 40 ms a piece, many times the
// transfer time of an upload block. The kernel drops the request after a while, so it is
// renewed after every read.
void acknowledgeAtOnce(QTcpSocket* socket) {
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return;
    const int on = 1;
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

} // namespace

void Rfc2217Line::onReadyRead() {
    if (takeIncoming())
        Q_EMIT readyRead();
}

// Reads what the socket has, answers its commands and keeps its data. True when new data came
// while the line is open. While InputLimit data bytes wait unread, the connection is left
// alone until they are read (resumeReading()).
bool Rfc2217Line::takeIncoming() {
    QTcpSocket* socket = d->socket;
    if (!socket)
        return false;
    if (d->state == State::Open && d->input.size() >= InputLimit) {
        d->readingHeld = true;
        return false;
    }
    bool more = false;
    const QByteArray raw = d->pace.take(socket, &more);
    if (more && !d->readPaused.isActive())
        d->readPaused.start();
    if (raw.isEmpty())
        return false;
    acknowledgeAtOnce(socket);
    QList<Telnet::Event> events;
    const qsizetype before = d->input.size();
    d->parser.feed(raw, &d->input, &events);
    {
        d->batching = true;
        const auto sendReplies = qScopeGuard([this, socket] {
            d->batching = false;
            if (d->socket == socket)
                socket->flush();
        });
        for (const Telnet::Event& event : events) {
            d->anyTelnet = true;
            if (event.kind == Telnet::Event::Negotiation) {
                handleNegotiation(event.verb, event.option);
            } else if (const std::optional<ComPort::Reply> reply = ComPort::replyOf(event)) {
                if (const std::optional<quint32> speed = ComPort::baudRateOf(*reply))
                    handleSpeedReply(*speed);
            }
            if (d->socket != socket)
                return false; // failed or lost meanwhile
        }
    }
    if (!checkIncoming())
        return false;
    return d->state == State::Open && d->input.size() > before;
}

// False, with the open failed or the line lost, when what the server has sent so far is more
// than a line takes: data before the line is set up past OpenInputLimit, a sub-negotiation
// past MaxSubnegotiation.
bool Rfc2217Line::checkIncoming() {
    QString reason;
    if (d->parser.openSubnegotiationBytes() > MaxSubnegotiation)
        reason = EndlessSubnegotiationText;
    else if (d->state == State::Opening && d->input.size() > OpenInputLimit)
        reason = QStringLiteral("the device server sent more than ") +
                 QString::number(OpenInputLimit) +
                 QStringLiteral(" bytes of data before the line was set up.");
    if (reason.isEmpty())
        return true;
    if (d->state == State::Opening)
        failOpen(8015, reason);
    else
        loseLine(prefix() + QStringLiteral(" failed: ") + reason);
    return false;
}

// The bytes that held the reading back have been read: the connection is read again.
void Rfc2217Line::resumeReading() {
    if (!d->readingHeld || d->input.size() >= InputLimit)
        return;
    d->readingHeld = false;
    QMetaObject::invokeMethod(this, &Rfc2217Line::onReadyRead, Qt::QueuedConnection);
}

void Rfc2217Line::handleNegotiation(quint8 verb, quint8 option) {
    sendRaw(d->negotiator.receive(verb, option));
    if (d->state != State::Opening)
        return;
    if (d->negotiator.localRefused(Telnet::ComPort)) {
        failOpen(8015, QStringLiteral("the device server does not control the line speed."));
        return;
    }
    if (d->negotiator.local(Telnet::ComPort) && !d->framingSent)
        sendFraming(d->settings, d->settings, true);
}

// SET-BAUDRATE for a new speed, and the framing values that changed (all of them when `all`).
void Rfc2217Line::sendFraming(const LineSettings& from, const LineSettings& to, bool all) {
    d->framingSent = true;
    QByteArray bytes;
    if (all || from.speed != to.speed) {
        bytes += ComPort::setBaudRate(quint32(to.speed));
        ++d->speedRequests;
        d->confirmTimer.start(d->state == State::Opening ? d->limits.openMs : d->limits.confirmMs);
    }
    if (all || from.dataBits != to.dataBits)
        bytes += ComPort::setDataSize(to.dataBits);
    if (all || from.parity != to.parity)
        bytes += *ComPort::setParity(to.parity);
    if (all || from.stopBitsTimesTen != to.stopBitsTimesTen)
        bytes += *ComPort::setStopSize(to.stopBitsTimesTen);
    sendRaw(bytes);
}

void Rfc2217Line::handleSpeedReply(quint32 speed) {
    if (d->speedRequests == 0)
        return; // a report nobody asked for
    if (--d->speedRequests > 0)
        return; // a later request is still on its way: only its answer counts
    d->confirmTimer.stop();
    const qint32 wanted = d->settings.speed;
    if (speed != quint32(wanted)) {
        const QString reason = QStringLiteral("the device server set the line to ") +
                               QString::number(speed) + QStringLiteral(" bit/s instead of ") +
                               QString::number(wanted) + QStringLiteral(" bit/s.");
        if (d->state == State::Opening)
            failOpen(8015, reason);
        else
            loseLine(prefix() + QStringLiteral(" failed: ") + reason);
        return;
    }
    if (d->state == State::Opening) {
        d->state = State::Open;
        d->openTimer.stop();
        releaseHeld();
        if (!d->input.isEmpty())
            QMetaObject::invokeMethod(this, &SerialLine::readyRead, Qt::QueuedConnection);
        Q_EMIT openFinished(true);
        return;
    }
    releaseHeld();
}

void Rfc2217Line::releaseHeld() {
    if (d->held.isEmpty())
        return;
    const QByteArray bytes = d->held;
    d->held.clear();
    sendRaw(bytes);
}

void Rfc2217Line::onConfirmTimeout() {
    if (d->state != State::Open || d->speedRequests == 0)
        return; // while opening, open()'s own limit decides
    loseLine(prefix() +
             QStringLiteral(" failed: the device server did not confirm the line speed ") +
             QString::number(d->settings.speed) + QStringLiteral(" bit/s within ") +
             seconds(d->limits.confirmMs) + QLatin1Char('.'));
}

void Rfc2217Line::onSocketFailed() {
    QTcpSocket* socket = d->socket;
    if (!socket)
        return;
    if (d->state == State::Opening) {
        const QAbstractSocket::SocketError error = socket->error();
        const std::optional<Address> address = parseName(portName);
        const QString host = address ? address->host : portName;
        if (error == QAbstractSocket::HostNotFoundError) {
            failOpen(8002, QStringLiteral("host ") + host + QStringLiteral(" not found."));
        } else if (error == QAbstractSocket::ConnectionRefusedError) {
            failOpen(8002, QStringLiteral("connection refused (no device server listens at ") +
                               host + QStringLiteral(" port ") +
                               QString::number(address ? address->port : 0) + QStringLiteral(")."));
        } else if (d->connected) {
            // Accepted, then closed before the line was set up.
            const QString notice = serverNotice(d->input);
            failOpen(8005, QStringLiteral("the device server closed the connection") +
                               (notice.isEmpty()
                                    ? QStringLiteral(" (its port may be in use).")
                                    : QStringLiteral(": \"") + notice + QStringLiteral("\".")));
        } else {
            failOpen(8021, socket->errorString() + QLatin1Char('.'));
        }
        return;
    }
    if (d->state == State::Open) {
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
                                   ? QStringLiteral("the connection was closed")
                                   : socket->errorString();
        loseLine(prefix() + QStringLiteral(" failed: ") + reason + QLatin1Char('.'));
    }
}

void Rfc2217Line::loseLine(const QString& reason) {
    if (d->state != State::Open)
        return;
    d->state = State::Closed;
    d->confirmTimer.stop();
    d->held.clear();
    d->input.clear();
    d->readingHeld = false;
    d->speedRequests = 0;
    QTcpSocket* socket = d->socket;
    d->socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // Told from the event loop, never from inside the socket's own signal.
    QMetaObject::invokeMethod(
        this, [this, reason]() { Q_EMIT lineLost(reason); }, Qt::QueuedConnection);
}

void Rfc2217Line::close() {
    if (d->state == State::Opening) {
        ++openGeneration;
        failOpen(8021, QStringLiteral("closed while opening."));
        return;
    }
    if (d->state != State::Open)
        return;
    QTcpSocket* socket = d->socket;
    takeIncoming(); // commands that are waiting may need an answer; the data goes
    if (d->socket != socket)
        return; // lost meanwhile
    releaseHeld();
    d->state = State::Closed;
    d->confirmTimer.stop();
    d->speedRequests = 0;
    d->input.clear();
    d->readingHeld = false;
    d->socket = nullptr;
    socket->disconnect(this);
    finishClosing(socket);
}

void Rfc2217Line::finishClosing(QTcpSocket* socket) {
    if (d->lingering) {
        disconnect(d->lingeringEnded);
        d->lingering->cut();
    }
    d->lingering = new ClosingConnection(socket, d->limits.closeMs, this);
    d->lingeringEnded = connect(d->lingering.data(), &QObject::destroyed, this,
                                [this] { Q_EMIT closingFinished(); });
}

bool Rfc2217Line::isOpen() const {
    return d->state == State::Open;
}

bool Rfc2217Line::isClosing() const {
    return !d->lingering.isNull();
}

void Rfc2217Line::cutClosing() {
    if (d->lingering)
        d->lingering->cut();
}

bool Rfc2217Line::setSettings(const LineSettings& settings) {
    if (!ComPort::setParity(settings.parity) || !ComPort::setStopSize(settings.stopBitsTimesTen) ||
        settings.dataBits < 5 || settings.dataBits > 8 || settings.speed <= 0)
        return false;
    const LineSettings before = d->settings;
    d->settings = settings;
    if (d->state != State::Open || settings == before)
        return true;
    sendFraming(before, settings, false);
    return true;
}

void Rfc2217Line::write(const QByteArray& bytes) {
    if (d->state != State::Open || bytes.isEmpty())
        return;
    const QByteArray wire = Telnet::escape(bytes);
    if (d->speedRequests == 0)
        sendRaw(wire);
    else if (roomToSend())
        d->held += wire;
}

QByteArray Rfc2217Line::readAll() {
    QByteArray out;
    out.swap(d->input);
    resumeReading();
    return out;
}

qint64 Rfc2217Line::bytesAvailable() const {
    return d->input.size();
}

void Rfc2217Line::clearInput() {
    if (d->state != State::Open) {
        d->input.clear();
        return;
    }
    QTcpSocket* socket = d->socket;
    takeIncoming();
    if (d->socket != socket)
        return;
    // Bytes nobody expected were waiting: more of them may still be with the server. A purge
    // costs the server about a block's time at 115200 bit/s before it passes on the next bytes,
    // so it is asked for only then, not on every reset of an empty buffer.
    const bool discarded = !d->input.isEmpty();
    d->input.clear();
    resumeReading();
    if (discarded)
        sendRaw(ComPort::purgeData(ComPort::PurgeReceive));
}

int Rfc2217Line::errorNumber() const {
    return d->errorNumber;
}

QString Rfc2217Line::errorText() const {
    return d->errorText;
}
