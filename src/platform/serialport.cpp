// SPDX-License-Identifier: MIT
#include "platform/serialport.h"

#include "platform/portmap.h"
#include "platform/serialline.h"
#include "platform/seriallinefactory.h"
#include "platform/wiretrace.h"

#include <QMetaObject>
#include <QStringList>

#include <memory>

namespace {

// The size test comes first because contains() looks for a substring: an empty text or "NE" would
// pass it. " e " gives 'E'; on failure *letter stays untouched.
bool parityFrom(const QString& text, char* letter) {
    const QString t = text.trimmed().toUpper();
    if (t.size() != 1 || !QStringLiteral("NEOMS").contains(t))
        return false;
    *letter = t.at(0).toLatin1();
    return true;
}

// Compares text rather than a parsed number, so only these three spellings pass: "1.5" gives 15,
// while "2.0" is refused.
bool stopBitsFrom(const QString& text, int* timesTen) {
    const QString t = text.trimmed();
    if (t == QLatin1String("1"))
        *timesTen = 10;
    else if (t == QLatin1String("1.5"))
        *timesTen = 15;
    else if (t == QLatin1String("2"))
        *timesTen = 20;
    else
        return false;
    return true;
}

// Parses "speed,parity,data bits,stop bits". Missing fields keep 8N1; false for a text
// that names no usable speed or an unknown field value.
bool parseSettings(const QString& text, LineSettings* out) {
    // Splitting an empty text gives one empty field, whose toInt() fails, so it is refused. A
    // field that is present but empty is refused too ("9600,,8"), and fields after the fourth are
    // ignored.
    const QStringList parts = text.split(QLatin1Char(','));
    bool ok = false;
    const int speed = parts.value(0).trimmed().toInt(&ok);
    if (!ok || speed <= 0)
        return false;
    // Filled in a local copy so that a text failing late, such as "9600,E,9", leaves *out as it
    // was. Missing fields come from the defaults here, not from *out: "19200" after "9600,E,7,2"
    // means 19200 8N1.
    LineSettings s;
    s.speed = speed;
    if (parts.size() > 1 && !parityFrom(parts[1], &s.parity))
        return false;
    if (parts.size() > 2) {
        const int bits = parts[2].trimmed().toInt(&ok);
        if (!ok || bits < 5 || bits > 8)
            return false;
        s.dataBits = bits;
    }
    if (parts.size() > 3 && !stopBitsFrom(parts[3], &s.stopBitsTimesTen))
        return false;
    *out = s;
    return true;
}

} // namespace

// The line is made at the first open and kept after a close, so a non-null line does not mean an
// open port; portOpen() asks the line itself.
struct SerialPortControl::Private {
    std::unique_ptr<SerialLine> line;
    QString lineDevice; // the resolved name the line was made for
    int number = 0;
    QString device; // given directly, instead of the number's
    LineFactory lineFactory;
    bool trace = false;
    bool opening = false; // beginOpen() waits for the line's answer
    // The text as last set, usable or not; settings below holds the last text that parsed, and
    // that is what an open uses.
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings settings;
    int errorNumber = NoError;
    QString errorText;
};

SerialPortControl::SerialPortControl(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {}

// d is destroyed before the QObject base, so a line that is also a child of this control has left
// the child list before the base deletes its children.
SerialPortControl::~SerialPortControl() {
    if (d->line)
        d->line->close();
}

void SerialPortControl::setCommPort(int number) {
    if (portOpen())
        return;
    d->number = number;
}

int SerialPortControl::commPort() const {
    return d->number;
}

// The text is stored before it is parsed, so settings() returns even a refused one. On a closed
// port the parsed values wait for the next open.
void SerialPortControl::setSettings(const QString& text) {
    d->settingsText = text;
    LineSettings parsed;
    if (!parseSettings(text, &parsed))
        return; // an unusable text changes nothing on the line
    d->settings = parsed;
    if (portOpen()) {
        d->line->setSettings(d->settings);
        if (traceEnabled())
            trace("speed", d->settingsText);
    }
}

void SerialPortControl::setDevice(const QString& device) {
    if (portOpen())
        return;
    d->device = device;
}

QString SerialPortControl::device() const {
    return d->device;
}

void SerialPortControl::setTraceEnabled(bool enabled) {
    d->trace = enabled;
}

bool SerialPortControl::traceEnabled() const {
    return d->trace || lcSerial().isDebugEnabled();
}

// One trace line: time stamp, port, speed, what happened.
void SerialPortControl::trace(const char* what, const QString& detail) const {
    WireTrace::write(WireTrace::Serial,
                     WireTrace::timeStamp() + QStringLiteral(" COM") + QString::number(d->number) +
                         QLatin1Char(' ') + QString::number(d->settings.speed) +
                         QStringLiteral(" bit/s ") + QLatin1String(what) +
                         (detail.isEmpty() ? QString() : QLatin1Char(' ') + detail));
}

QString SerialPortControl::settings() const {
    return d->settingsText;
}

QString SerialPortControl::portLabel() const {
    return QStringLiteral("COM") + QString::number(d->number);
}

void SerialPortControl::setOpenError(int number, const QString& text) {
    d->errorNumber = number;
    d->errorText = text;
}

void SerialPortControl::setLineFactory(LineFactory factory) {
    d->lineFactory = std::move(factory);
}

// The line for a resolved name: the one already made for it, or a new one.
SerialLine* SerialPortControl::lineFor(const QString& device) {
    // Reusing the object lets an open wait for the closing the same line may still be finishing,
    // and keeps the connections below to one set per line: a second set would emit dataArrived
    // twice for each arrival.
    if (d->line && d->lineDevice == device)
        return d->line.get();
    if (d->line) {
        d->line->close();
        // Not deleted at once: this may run inside one of its own signals.
        d->line.release()->deleteLater();
    }
    d->line = d->lineFactory ? d->lineFactory(device, this) : makeSerialLine(device, this);
    d->lineDevice = device;
    connect(d->line.get(), &SerialLine::readyRead, this, &SerialPortControl::dataArrived);
    connect(d->line.get(), &SerialLine::openFinished, this, &SerialPortControl::lineOpened);
    connect(d->line.get(), &SerialLine::lineLost, this, [this](const QString& reason) {
        if (traceEnabled())
            trace("lost:", reason);
        Q_EMIT lineLost(reason);
    });
    return d->line.get();
}

// Looked up when a port opens, not when its number is set. An empty result means the number has no
// path, which both ways of opening report as ErrNoSuchDevice.
QString SerialPortControl::resolvedDevice() const {
    return d->device.isEmpty() ? PortMap::devicePath(d->number) : d->device;
}

void SerialPortControl::beginOpen() {
    // The queued answer carries the state of the port at the time it runs, not at the time of this
    // call.
    if (portOpen() || d->opening) {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT openFinished(portOpen()); }, Qt::QueuedConnection);
        return;
    }
    clearError();
    const QString path = resolvedDevice();
    if (path.isEmpty()) {
        setOpenError(ErrNoSuchDevice, portLabel() + QStringLiteral(" has no serial device."));
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT openFinished(false); }, Qt::QueuedConnection);
        return;
    }
    SerialLine* line = lineFor(path);
    // Closed while opening is still false: should the line report an abandoned open from within
    // close(), lineOpened() drops it instead of taking it for the answer to the new one.
    line->close();
    d->opening = true;
    line->beginOpen(d->settings, portLabel());
}

bool SerialPortControl::isOpening() const {
    return d->opening;
}

void SerialPortControl::lineOpened(bool ok) {
    if (!d->opening)
        return; // the answer to a synchronous open, or to an open abandoned since
    // Cleared before openFinished() goes out, so that a slot may call beginOpen() again at once,
    // for instance to retry, without being taken for a second caller of an open still running.
    d->opening = false;
    if (ok) {
        // A reused line may still carry the threshold of its previous session, which would hold
        // back the first short reply.
        d->line->setWakeThreshold(1);
        if (traceEnabled())
            trace("open", d->lineDevice);
    } else {
        // Copied from the line, so the error outlives a line that lineFor() replaces later.
        setOpenError(d->line->errorNumber(), d->line->errorText());
        if (traceEnabled())
            trace("open failed:", d->errorText);
    }
    Q_EMIT openFinished(ok);
}

// Both directions clear opening before they touch the line, so an answer to an earlier beginOpen()
// ends in lineOpened() without a signal. The synchronous open reports through its return value
// alone.
bool SerialPortControl::setPortOpen(bool open) {
    if (!open) {
        // Traced before the close, as portOpen() is false afterwards.
        if (portOpen() && traceEnabled())
            trace("close", QString());
        d->opening = false;
        if (d->line)
            d->line->close();
        return true;
    }
    if (portOpen())
        return true;
    // A synchronous open takes over from a beginOpen() still under way: that one is abandoned and
    // the line starts again from closed.
    d->opening = false;
    if (d->line)
        d->line->close();
    clearError();
    const QString path = resolvedDevice();
    if (path.isEmpty()) {
        setOpenError(ErrNoSuchDevice, portLabel() + QStringLiteral(" has no serial device."));
        return false;
    }
    SerialLine* line = lineFor(path);
    if (line->open(d->settings, portLabel())) {
        line->setWakeThreshold(1);
        if (traceEnabled())
            trace("open", path);
        return true;
    }
    setOpenError(line->errorNumber(), line->errorText());
    if (traceEnabled())
        trace("open failed:", d->errorText);
    return false;
}

bool SerialPortControl::portOpen() const {
    return d->line && d->line->isOpen();
}

QByteArray SerialPortControl::input() {
    if (!portOpen())
        return QByteArray();
    // Reading empties the line, so the bytes traced here are the same ones returned, and a second
    // call gives only what has arrived since.
    const QByteArray bytes = d->line->readAll();
    if (!bytes.isEmpty() && traceEnabled())
        trace("<", WireTrace::hex(bytes));
    return bytes;
}

void SerialPortControl::output(const QByteArray& bytes) {
    if (!portOpen() || bytes.isEmpty())
        return;
    if (traceEnabled())
        trace(">", WireTrace::hex(bytes));
    d->line->write(bytes);
}

int SerialPortControl::inBufferCount() const {
    if (!portOpen())
        return 0;
    return static_cast<int>(d->line->bytesAvailable());
}

void SerialPortControl::traceDiscarded() {
    if (!traceEnabled())
        return;
    // Bytes that arrived and are thrown away belong in the trace too.
    const QByteArray dropped = d->line->readAll();
    if (!dropped.isEmpty())
        trace("< (discarded)", WireTrace::hex(dropped));
}

void SerialPortControl::clearInBuffer() {
    if (!portOpen())
        return;
    // Has to run before the line discards anything, since dropped bytes could no longer be read
    // for the trace.
    traceDiscarded();
    d->line->clearInput();
}

void SerialPortControl::discardReceived() {
    if (!portOpen())
        return;
    traceDiscarded();
    d->line->discardReceived();
}

// Without an open port the value is dropped, not remembered; each successful open starts at 1, so
// callers set it after opening.
void SerialPortControl::setWakeThreshold(int bytes) {
    if (portOpen())
        d->line->setWakeThreshold(bytes);
}

// Can exceed inBufferCount() while a threshold holds bytes back. A caller that waits for a full
// reply has to count here to notice a short one that never reaches the threshold.
int SerialPortControl::pendingCount() const {
    if (!portOpen())
        return 0;
    return static_cast<int>(d->line->pendingBytes());
}

void SerialPortControl::clearOutBuffer() {
    // Bytes already handed over stay queued; the line sends them.
}

int SerialPortControl::errorNumber() const {
    return d->errorNumber;
}

QString SerialPortControl::errorText() const {
    return d->errorText;
}

QString SerialPortControl::portDescription() const {
    // Once a line exists its own name is used, so an error text keeps naming the device that was
    // tried even if setDevice() or setCommPort() has chosen another since.
    const QString device = d->line ? d->lineDevice : resolvedDevice();
    return portLabel() + QStringLiteral(" (") + device + QLatin1Char(')');
}

// Both ways of opening call this before they resolve the device, so after a successful open no
// number from an earlier failure remains.
void SerialPortControl::clearError() {
    d->errorNumber = NoError;
    d->errorText.clear();
}
