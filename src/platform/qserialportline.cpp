// SPDX-License-Identifier: MIT
#include "platform/qserialportline.h"

#include "platform/readinesshub.h"
#include "platform/serialport.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

QSerialPort::Parity parityOf(char letter) {
    switch (letter) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    case 'M':
        return QSerialPort::MarkParity;
    case 'S':
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits stopBitsOf(int timesTen) {
    switch (timesTen) {
    case 15:
        return QSerialPort::OneAndHalfStop;
    case 20:
        return QSerialPort::TwoStop;
    default:
        return QSerialPort::OneStop;
    }
}

bool applySettings(QSerialPort* port, const LineSettings& s) {
    return port->setBaudRate(s.speed) && port->setParity(parityOf(s.parity)) &&
           port->setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
           port->setStopBits(stopBitsOf(s.stopBitsTimesTen)) &&
           port->setFlowControl(QSerialPort::NoFlowControl);
}

// "9600,N,8,1" for the framing, as error texts name it.
QString settingsText(const LineSettings& s) {
    const QString stop =
        s.stopBitsTimesTen == 15 ? QStringLiteral("1.5") : QString::number(s.stopBitsTimesTen / 10);
    return QString::number(s.speed) + QLatin1Char(',') + QLatin1Char(s.parity) + QLatin1Char(',') +
           QString::number(s.dataBits) + QLatin1Char(',') + stop;
}

// Asks the driver to hand over received bytes at once instead of batching them. Drivers
// that do not know the request (pseudo-terminals, some adapters) simply keep working as before.
void requestLowLatency(int fd) {
#ifdef __linux__
    if (fd < 0)
        return;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    if (info.flags & ASYNC_LOW_LATENCY)
        return;
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &info);
#else
    Q_UNUSED(fd);
#endif
}

bool accessDenied(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

// What the user can do about a device they may not open. Joining the device's group helps
// only when the group may read and write it, and never when that group is "root" (whose
// members gain nothing by it on a device node): then only an administrator can help.
QString permissionAdvice(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_gid != 0 &&
        (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        const group* g = ::getgrgid(st.st_gid);
        const QString name = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
        if (name != QLatin1String("root"))
            return QStringLiteral(" The user needs membership of the group \"") + name +
                   QStringLiteral("\" that owns ") + path +
                   QStringLiteral(" (then log out and in again).");
    }
    return QStringLiteral(" Joining the group that owns ") + path +
           QStringLiteral(" does not help: an administrator must add a udev rule that gives "
                          "the device to the group \"dialout\" with read and write access, "
                          "and the user then needs membership of that group (then log out "
                          "and in again).");
}

bool isRealError(QSerialPort::SerialPortError error) {
    // NoError follows successful operations; UnsupportedOperationError comes from modem
    // control requests that a pseudo-terminal refuses; TimeoutError only from waitFor calls.
    return error != QSerialPort::NoError && error != QSerialPort::UnsupportedOperationError &&
           error != QSerialPort::TimeoutError;
}

// A pseudo-terminal has no line: its bytes are with the peer as soon as they are written, and
// its output queue is what the peer (which may be this very thread) has not read yet.
bool isPseudoTerminal(const QString& device) {
    return QFileInfo(device).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
}

// Bytes the driver still has to put on the line.
int driverOutputQueue(int fd) {
    int count = 0;
    if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &count) != 0)
        return 0;
    return count;
}

qint64 monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The longest a drain may take: the bytes at the line rate (10 bits a byte covers 8N1 and
// more), plus room for a driver that is slow to start.
constexpr int DrainSlackMs = 200;

} // namespace
QSerialPortLine::QSerialPortLine(const QString& device, QObject* parent)
    : SerialLine(parent)
    , port(new QSerialPort(this))
    , devicePath(device)
    , drainTimer(new QTimer(this))
    , holdTimer(new QTimer(this))
    , paceTimer(new QTimer(this)) {
    drainTimer->setInterval(1);
    connect(drainTimer, &QTimer::timeout, this, &QSerialPortLine::checkDrained);
    holdTimer->setSingleShot(true);
    holdTimer->setTimerType(Qt::PreciseTimer);
    connect(holdTimer, &QTimer::timeout, this,
            [this] { resumeReadNotifications(bytesInDriver()); });
    paceTimer->setSingleShot(true);
    paceTimer->setInterval(ReadPauseMs);
    connect(paceTimer, &QTimer::timeout, this, &QSerialPortLine::updateWatching);
    connect(port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(int(e)); });
}

QSerialPortLine::~QSerialPortLine() {
    close();
    if (draining) {
        // Going away: the last bytes are waited for here, as they cannot be afterwards. They
        // are few (a reboot request), and no handshaking can hold them up.
        if (port->handle() >= 0 && !isPseudoTerminal(devicePath))
            ::tcdrain(port->handle());
        finishClose();
    }
    stopWatching();
}

void QSerialPortLine::setError(int errorNumber, const QString& errorText) {
    number = errorNumber;
    text = errorText;
}

bool QSerialPortLine::open(const LineSettings& settings, const QString& label) {
    close();
    if (draining) {
        // A caller that waits anyway: let the driver finish the last bytes first.
        if (port->handle() >= 0 && !isPseudoTerminal(devicePath))
            ::tcdrain(port->handle());
        finishClose();
    }
    setError(SerialPortControl::NoError, QString());
    portLabel = label;
    const QString described = label + QStringLiteral(" (") + devicePath + QStringLiteral(")");
    if (!openDevice(described))
        return false;
    if (!applySettings(port, settings)) {
        const QString reason = port->errorString();
        close();
        setError(SerialPortControl::ErrCannotConfigure,
                 described + QStringLiteral(" cannot be set to ") + settingsText(settings) +
                     QStringLiteral(": ") + reason + QLatin1Char('.'));
        return false;
    }
    requestLowLatency(port->handle());
    port->clearError();
    current = settings;
    wakeThreshold = 1;
    appliedMinimum = -1;
    holdTimer->stop();
    paceTimer->stop();
    input.clear();
    readBudget = ReadBurst;
    budgetAt = monotonicMs();
    // QSerialPort would read the device into a buffer of its own, as fast as it comes and
    // without a limit: its read notifier stays off, the line reads the device itself.
    portWatch.clear();
    for (QSocketNotifier* n : port->findChildren<QSocketNotifier*>()) {
        if (n->type() == QSocketNotifier::Read && n->socket() == port->handle())
            portWatch = n;
    }
    keepPortReadWatchOff();
    startWatching();
    setMinimumRead(0);
    updateWatching();
    return true;
}

void QSerialPortLine::setReadinessHub(ReadinessHub* readinessHub) {
    if (hub == readinessHub)
        return;
    stopWatching();
    hub = readinessHub;
    if (port->isOpen() && !draining) {
        startWatching();
        updateWatching();
    }
}

// Watches the device's input: through the hub when there is one (and it takes the device),
// otherwise with a notifier of the line's own. Not enabled yet.
void QSerialPortLine::startWatching() {
    stopWatching();
    const int fd = port->handle();
    if (fd < 0)
        return;
    if (hub && hub->add(fd, [this] { onDeviceReadable(); })) {
        hubFd = fd;
        return;
    }
    watch = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    watch->setEnabled(false);
    connect(watch, &QSocketNotifier::activated, this, &QSerialPortLine::onDeviceReadable);
}

// Before the descriptor is closed.
void QSerialPortLine::stopWatching() {
    if (hub && hubFd >= 0)
        hub->remove(hubFd);
    hubFd = -1;
    delete watch;
    watch = nullptr;
}

void QSerialPortLine::setWatching(bool enabled) {
    if (hub && hubFd >= 0)
        hub->setEnabled(hubFd, enabled);
    else if (watch)
        watch->setEnabled(enabled);
}

// The device is watched while the line is open and has room, and no pause holds it.
void QSerialPortLine::updateWatching() {
    setWatching(port->isOpen() && !lost && !draining && !holdTimer->isActive() &&
                !paceTimer->isActive() && input.size() < InputLimit);
}

// The device has input, or has failed (a hang-up and an error count as readable too): takes
// what the limits allow in one read.
void QSerialPortLine::onDeviceReadable() {
    const int fd = port->handle();
    if (!port->isOpen() || lost || draining || fd < 0) {
        setWatching(false);
        return;
    }
    const qint64 now = monotonicMs();
    readBudget = qMin(ReadBurst, readBudget + (now - budgetAt) * ReadRate / 1000);
    budgetAt = now;
    const qint64 room = qMin(InputLimit - input.size(), readBudget);
    if (room <= 0) {
        if (readBudget <= 0)
            paceTimer->start();
        updateWatching();
        return;
    }
    char buffer[ReadBurst];
    const ssize_t n = ::read(fd, buffer, size_t(qMin<qint64>(room, sizeof buffer)));
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            failBecause(errno);
        return;
    }
    if (n == 0) {
        // A terminal reads nothing while it has nothing: only a hang-up ends the line.
        if (hungUp())
            fail(goneReason());
        return;
    }
    input.append(buffer, qsizetype(n));
    readBudget -= n;
    if (readBudget <= 0)
        paceTimer->start();
    updateWatching();
    Q_EMIT readyRead();
}

// QSerialPort turns its read notifier on when it opens (and whenever it is read from, which
// the line never does); the line keeps it off after each call into QSerialPort that might.
void QSerialPortLine::keepPortReadWatchOff() {
    if (portWatch)
        portWatch->setEnabled(false);
}

bool QSerialPortLine::openDevice(const QString& described) {
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0) {
        if (errno == EACCES) {
            setError(SerialPortControl::ErrNoPermission,
                     described + QStringLiteral(" cannot be reached: permission denied."));
            return false;
        }
        setError(SerialPortControl::ErrNoSuchDevice,
                 described + QStringLiteral(": no such device."));
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        setError(SerialPortControl::ErrOther,
                 described + QStringLiteral(" is not a serial device."));
        return false;
    }
    port->setPortName(devicePath);
    if (!port->open(QIODevice::ReadWrite)) {
        classifyOpenFailure(described);
        return false;
    }
    // The lock file that QSerialPort takes goes by the name, and its exclusive mode does not
    // hold against root: the open device itself is locked too, so that no second process
    // opens it under another name (a link, /dev/pts/N for /dev/serial/...), root included.
    if (::flock(port->handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        port->close();
        port->clearError();
        setError(SerialPortControl::ErrPortBusy, described + QStringLiteral(" cannot be opened: ") +
                                                     qt_error_string(EBUSY) +
                                                     QStringLiteral(". Another program holds it."));
        return false;
    }
    return true;
}

void QSerialPortLine::classifyOpenFailure(const QString& described) {
    const QSerialPort::SerialPortError error = port->error();
    const QString reason = port->errorString();
    port->clearError();
    const QString prefix =
        described + QStringLiteral(" cannot be opened: ") + reason + QLatin1Char('.');
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        setError(SerialPortControl::ErrNoSuchDevice, prefix);
        return;
    case QSerialPort::PermissionError:
        if (accessDenied(devicePath))
            setError(SerialPortControl::ErrNoPermission, prefix + permissionAdvice(devicePath));
        else
            // The lock file of another process, under the same name: told as the device's own
            // lock is, so that it does not read as a matter of permissions.
            setError(SerialPortControl::ErrPortBusy,
                     described + QStringLiteral(" cannot be opened: ") + qt_error_string(EBUSY) +
                         QStringLiteral(". Another program holds it."));
        return;
    case QSerialPort::OpenError:
        setError(SerialPortControl::ErrPortBusy, prefix);
        return;
    case QSerialPort::UnsupportedOperationError:
        setError(SerialPortControl::ErrOther, described +
                                                  QStringLiteral(" is not a serial device (") +
                                                  reason + QStringLiteral(")."));
        return;
    default:
        setError(SerialPortControl::ErrOther, prefix);
        return;
    }
}

void QSerialPortLine::beginOpen(const LineSettings& settings, const QString& label) {
    if (!draining) {
        SerialLine::beginOpen(settings, label);
        return;
    }
    ++openGeneration;
    openAfterDrain = true;
    pendingSettings = settings;
    pendingLabel = label;
}

void QSerialPortLine::close() {
    ++openGeneration;
    openAfterDrain = false;
    const bool wasLost = lost;
    lost = false; // a line closed on purpose is no longer reported as lost
    if (!port->isOpen() || draining)
        return;
    closing = true;
    holdTimer->stop();
    paceTimer->stop();
    input.clear();
    if (!wasLost && outputPending()) {
        draining = true;
        setWatching(false);
        const int queued = int(port->bytesToWrite()) + driverOutputQueue(port->handle());
        const int speed = qMax(1, current.speed);
        drainDeadlineMs = monotonicMs() + qint64(queued) * 10 * 1000 / speed + DrainSlackMs;
        drainTimer->start();
        return;
    }
    finishClose();
}

bool QSerialPortLine::outputPending() const {
    if (port->bytesToWrite() > 0)
        return true;
    return !isPseudoTerminal(devicePath) && driverOutputQueue(port->handle()) > 0;
}

void QSerialPortLine::checkDrained() {
    if (!draining)
        return;
    if (outputPending() && monotonicMs() < drainDeadlineMs)
        return;
    finishClose();
}

void QSerialPortLine::finishClose() {
    draining = false;
    drainTimer->stop();
    if (port->isOpen()) {
        closing = true;
        stopWatching();
        port->close();
    }
    closing = false;
    port->clearError();
    if (openAfterDrain) {
        openAfterDrain = false;
        SerialLine::beginOpen(pendingSettings, pendingLabel);
    }
}

bool QSerialPortLine::isOpen() const {
    return port->isOpen() && !lost && !draining;
}

bool QSerialPortLine::setSettings(const LineSettings& settings) {
    if (!isOpen())
        return false;
    const bool applied = applySettings(port, settings);
    keepPortReadWatchOff();
    if (applied)
        current = settings;
    // Set again, whatever the framing calls did to the terminal's read settings.
    const int minimum = qMax(0, appliedMinimum);
    appliedMinimum = -1;
    setMinimumRead(minimum);
    return applied;
}

void QSerialPortLine::write(const QByteArray& bytes) {
    if (!isOpen() || bytes.isEmpty())
        return;
    // With nothing queued in QSerialPort, the bytes go straight to the driver: queued there,
    // they would keep its write notifier armed and wake the event loop once more per write
    // only to find the queue empty. What the driver does not take now (a full output
    // buffer, an error) is queued in QSerialPort after it, which sends it in order once the
    // driver has room and reports a failing device.
    const int fd = port->handle();
    if (fd >= 0 && port->bytesToWrite() == 0) {
        const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        if (n == bytes.size())
            return;
        if (n >= 0 || errno == EAGAIN) {
            // The driver is full: flushing now would only fail.
            port->write(bytes.constData() + qMax<ssize_t>(n, 0),
                        bytes.size() - qMax<ssize_t>(n, 0));
            return;
        }
    }
    port->write(bytes);
    // Hand the bytes to the driver now rather than at the next event-loop turn.
    port->flush();
    keepPortReadWatchOff();
}

QByteArray QSerialPortLine::readAll() {
    if (!isOpen())
        return QByteArray();
    QByteArray bytes;
    bytes.swap(input);
    updateWatching();
    return bytes;
}

qint64 QSerialPortLine::bytesAvailable() const {
    if (!isOpen())
        return 0;
    return input.size();
}

void QSerialPortLine::clearInput() {
    if (!isOpen())
        return;
    input.clear();
    updateWatching();
}

// What the driver holds goes too: a terminal's input queue is flushed.
void QSerialPortLine::discardReceived() {
    if (!isOpen())
        return;
    input.clear();
    ::tcflush(port->handle(), TCIFLUSH);
    updateWatching();
}

void QSerialPortLine::setWakeThreshold(int bytes) {
    const int threshold = qMax(1, bytes);
    if (threshold == wakeThreshold || !isOpen())
        return;
    wakeThreshold = threshold;
    holdReadNotifications();
}

int QSerialPortLine::bytesInDriver() const {
    int count = 0;
    if (::ioctl(port->handle(), FIONREAD, &count) != 0)
        return 0;
    return count;
}

// Stops watching the device for input until shortly before the bytes still missing for the
// threshold can have arrived, counted from now at the line rate. The event loop runs timers
// up to a millisecond late, so the pause ends a millisecond early; what is missing then (or
// from a unit slower than the line) is waited for with the terminal's minimum read count.
void QSerialPortLine::holdReadNotifications() {
    holdTimer->stop();
    const int inDriver = wakeThreshold > 1 ? bytesInDriver() : 0;
    const int missing = wakeThreshold - inDriver - int(input.size());
    int ms = 0;
    if (missing > 0 && current.speed > 0) {
        const int parityBits = current.parity == 'N' ? 0 : 1;
        const double bitsPerByte =
            1 + current.dataBits + parityBits + current.stopBitsTimesTen / 10.0;
        ms = int(std::floor(missing * bitsPerByte * 1000.0 / current.speed)) - 1;
    }
    if (ms >= 1) {
        holdTimer->start(ms);
        updateWatching();
        return;
    }
    resumeReadNotifications(inDriver);
}

// Watches the device again. The minimum read count is needed only while fewer bytes are
// there than it would ask for; otherwise the device is readable at once either way, and
// with a count of 0 the next read takes everything that is there.
void QSerialPortLine::resumeReadNotifications(int inDriver) {
    const int minimum = qMin(wakeThreshold, 64);
    setMinimumRead(wakeThreshold > 1 && inDriver < minimum ? minimum : 0);
    updateWatching();
}

qint64 QSerialPortLine::pendingBytes() const {
    if (!isOpen())
        return 0;
    return input.size() + bytesInDriver();
}

// VMIN 0 is what QSerialPort sets: readable as soon as one byte is there. The minimum stays
// at 64 or below: with a larger one the terminal ends every read after 64 bytes, and the
// rest of a block would take a wake-up per 64 bytes to read.
void QSerialPortLine::setMinimumRead(int minimum) {
    const int fd = port->handle();
    if (!port->isOpen() || fd < 0 || minimum == appliedMinimum)
        return;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return;
    tio.c_cc[VMIN] = cc_t(minimum);
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) == 0)
        appliedMinimum = minimum;
}

// Errors of QSerialPort's own calls: a write, a change of the framing.
void QSerialPortLine::onError(int error) {
    const auto e = QSerialPort::SerialPortError(error);
    if (draining && isRealError(e)) {
        // Nothing more can go out: the close is done.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                if (draining)
                    finishClose();
            },
            Qt::QueuedConnection);
        return;
    }
    if (!port->isOpen() || lost || closing || !isRealError(e))
        return;
    if (e == QSerialPort::ResourceError || hungUp())
        fail(goneReason());
    else
        fail(portLabel + QStringLiteral(" (") + devicePath + QStringLiteral(") failed: ") +
             port->errorString() + QLatin1Char('.'));
}

// The device is gone or broken. It is not watched any more (a failed terminal is readable
// for ever) and is closed right after the caller's step, then reported once.
void QSerialPortLine::fail(const QString& reason) {
    if (lost || closing)
        return;
    lost = true;
    setWatching(false);
    QMetaObject::invokeMethod(
        this, [this, reason]() { drop(reason); }, Qt::QueuedConnection);
}

// A read that failed with `systemError`: a device that is no longer there is told as such.
void QSerialPortLine::failBecause(int systemError) {
    if (systemError == EIO || systemError == ENXIO || systemError == ENODEV || hungUp())
        fail(goneReason());
    else
        fail(portLabel + QStringLiteral(" (") + devicePath + QStringLiteral(") failed: ") +
             qt_error_string(systemError) + QLatin1Char('.'));
}

// The terminal was hung up: the adapter was pulled, the unit behind a pseudo-terminal left.
bool QSerialPortLine::hungUp() const {
    pollfd p{port->handle(), POLLIN, 0};
    return p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

QString QSerialPortLine::goneReason() const {
    return portLabel + QStringLiteral(" (") + devicePath +
           QStringLiteral("): the device was unplugged or switched off.");
}

void QSerialPortLine::drop(const QString& reason) {
    if (!lost)
        return; // closed or reopened meanwhile
    close();
    Q_EMIT lineLost(reason);
}
