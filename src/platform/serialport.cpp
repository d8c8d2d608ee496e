#include "platform/serialport.h"

#include "platform/portmap.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QStringList>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

struct LineSettings {
    qint32 speed = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

QSerialPort::Parity parityFrom(const QString& text, bool* ok) {
    *ok = true;
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("N"))
        return QSerialPort::NoParity;
    if (t == QLatin1String("E"))
        return QSerialPort::EvenParity;
    if (t == QLatin1String("O"))
        return QSerialPort::OddParity;
    if (t == QLatin1String("M"))
        return QSerialPort::MarkParity;
    if (t == QLatin1String("S"))
        return QSerialPort::SpaceParity;
    *ok = false;
    return QSerialPort::NoParity;
}

QSerialPort::StopBits stopBitsFrom(const QString& text, bool* ok) {
    *ok = true;
    const QString t = text.trimmed();
    if (t == QLatin1String("1"))
        return QSerialPort::OneStop;
    if (t == QLatin1String("1.5"))
        return QSerialPort::OneAndHalfStop;
    if (t == QLatin1String("2"))
        return QSerialPort::TwoStop;
    *ok = false;
    return QSerialPort::OneStop;
}

// Parses "speed,parity,data bits,stop bits". Missing fields keep 8N1; false for a text
// that names no usable speed or an unknown field value.
bool parseSettings(const QString& text, LineSettings* out) {
    const QStringList parts = text.split(QLatin1Char(','));
    bool ok = false;
    const int speed = parts.value(0).trimmed().toInt(&ok);
    if (!ok || speed <= 0)
        return false;
    LineSettings s;
    s.speed = speed;
    if (parts.size() > 1) {
        s.parity = parityFrom(parts[1], &ok);
        if (!ok)
            return false;
    }
    if (parts.size() > 2) {
        const int bits = parts[2].trimmed().toInt(&ok);
        if (!ok || bits < 5 || bits > 8)
            return false;
        s.dataBits = static_cast<QSerialPort::DataBits>(bits);
    }
    if (parts.size() > 3) {
        s.stopBits = stopBitsFrom(parts[3], &ok);
        if (!ok)
            return false;
    }
    *out = s;
    return true;
}

bool applySettings(QSerialPort* port, const LineSettings& s) {
    return port->setBaudRate(s.speed) && port->setParity(s.parity) &&
           port->setDataBits(s.dataBits) && port->setStopBits(s.stopBits) &&
           port->setFlowControl(QSerialPort::NoFlowControl);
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

QString ownerGroup(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    const group* g = ::getgrgid(st.st_gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
}

bool accessDenied(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

bool isRealError(QSerialPort::SerialPortError error) {
    // NoError follows successful operations; UnsupportedOperationError comes from modem
    // control requests that a pseudo-terminal refuses; TimeoutError only from waitFor calls.
    return error != QSerialPort::NoError && error != QSerialPort::UnsupportedOperationError &&
           error != QSerialPort::TimeoutError;
}

// Closing restores the terminal's old settings (its old speed) at once. Bytes still in the
// driver would then go out at that speed, so the last message of a run (the reboot request)
// would reach the unit garbled: wait until they are on the line. Without handshaking that
// takes no longer than the bytes need at the line rate. A pseudo-terminal has no line: its
// bytes are already with the peer, which may be this very thread.
void drainOutput(QSerialPort* port, const QString& device) {
    if (port->bytesToWrite() > 0)
        port->waitForBytesWritten(100);
    const int fd = port->handle();
    if (fd < 0 || QFileInfo(device).canonicalFilePath().startsWith(QLatin1String("/dev/pts/")))
        return;
    ::tcdrain(fd);
}

} // namespace

struct SerialPortControl::Private {
    QSerialPort* port = nullptr;
    int number = 0;
    QString device; // path of the device last opened
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings line;
    int errorNumber = NoError;
    QString errorText;
    bool lost = false;
    bool closing = false; // errors while closing are no lost line

    void close() {
        if (!port->isOpen())
            return;
        closing = true;
        if (!lost)
            drainOutput(port, device);
        port->close();
        closing = false;
        port->clearError();
    }
};

SerialPortControl::SerialPortControl(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>()) {
    d->port = new QSerialPort(this);
    connect(d->port, &QSerialPort::readyRead, this, &SerialPortControl::dataArrived);
    connect(d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (!d->port->isOpen() || d->lost || d->closing || !isRealError(e))
            return;
        // The device is gone or broken. Qt would report the error again and again while the
        // port stays open, so it is closed right after this signal has been handled.
        d->lost = true;
        const QString reason = portLabel() + QStringLiteral(" (") + d->device +
                               QStringLiteral(") failed: ") + d->port->errorString() +
                               QLatin1Char('.');
        QMetaObject::invokeMethod(
            this, [this, reason]() { dropLine(reason); }, Qt::QueuedConnection);
    });
}

SerialPortControl::~SerialPortControl() {
    d->close();
}

void SerialPortControl::setCommPort(int number) {
    if (portOpen())
        return;
    d->number = number;
}

int SerialPortControl::commPort() const {
    return d->number;
}

void SerialPortControl::setSettings(const QString& text) {
    d->settingsText = text;
    LineSettings parsed;
    if (!parseSettings(text, &parsed))
        return; // an unusable text changes nothing on the line
    d->line = parsed;
    if (portOpen())
        applySettings(d->port, d->line);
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

bool SerialPortControl::openDevice(const QString& path) {
    const QString label = portLabel() + QStringLiteral(" (") + path + QStringLiteral(")");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == EACCES) {
            setOpenError(ErrNoPermission,
                         label + QStringLiteral(" cannot be reached: permission denied."));
            return false;
        }
        setOpenError(ErrNoSuchDevice, label + QStringLiteral(": no such device."));
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        setOpenError(ErrOther, label + QStringLiteral(" is not a serial device."));
        return false;
    }
    d->device = path;
    d->port->setPortName(path);
    if (d->port->open(QIODevice::ReadWrite))
        return true;
    classifyOpenFailure(path, label);
    return false;
}

void SerialPortControl::classifyOpenFailure(const QString& path, const QString& label) {
    const QSerialPort::SerialPortError error = d->port->error();
    const QString reason = d->port->errorString();
    d->port->clearError();
    const QString prefix =
        label + QStringLiteral(" cannot be opened: ") + reason + QLatin1Char('.');
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        setOpenError(ErrNoSuchDevice, prefix);
        return;
    case QSerialPort::PermissionError:
        if (accessDenied(path)) {
            const QString group = ownerGroup(path);
            setOpenError(ErrNoPermission,
                         prefix + QStringLiteral(" The user needs membership of the group \"") +
                             group + QStringLiteral("\" that owns ") + path +
                             QStringLiteral(" (then log out and in again)."));
        } else {
            setOpenError(ErrPortBusy, prefix + QStringLiteral(" Another program holds it."));
        }
        return;
    case QSerialPort::OpenError:
        setOpenError(ErrPortBusy, prefix);
        return;
    case QSerialPort::UnsupportedOperationError:
        setOpenError(ErrOther, label + QStringLiteral(" is not a serial device (") + reason +
                                   QStringLiteral(")."));
        return;
    default:
        setOpenError(ErrOther, prefix);
        return;
    }
}

bool SerialPortControl::setPortOpen(bool open) {
    if (!open) {
        d->close();
        d->lost = false;
        return true;
    }
    if (d->port->isOpen() && !d->lost)
        return true;
    d->close();
    d->lost = false;
    clearError();
    const QString path = PortMap::devicePath(d->number);
    if (path.isEmpty()) {
        setOpenError(ErrNoSuchDevice, portLabel() + QStringLiteral(" has no serial device."));
        return false;
    }
    if (!openDevice(path))
        return false;
    if (!applySettings(d->port, d->line)) {
        const QString reason = d->port->errorString();
        d->close();
        setOpenError(ErrCannotConfigure, portLabel() + QStringLiteral(" (") + path +
                                             QStringLiteral(") cannot be set to ") +
                                             d->settingsText + QStringLiteral(": ") + reason +
                                             QLatin1Char('.'));
        return false;
    }
    requestLowLatency(d->port->handle());
    d->port->clearError();
    return true;
}

bool SerialPortControl::portOpen() const {
    return d->port->isOpen() && !d->lost;
}

void SerialPortControl::dropLine(const QString& reason) {
    if (!d->lost)
        return; // closed or reopened meanwhile
    d->close();
    d->lost = false;
    Q_EMIT lineLost(reason);
}

QByteArray SerialPortControl::input() {
    if (!portOpen())
        return QByteArray();
    return d->port->readAll();
}

void SerialPortControl::output(const QByteArray& bytes) {
    if (!portOpen() || bytes.isEmpty())
        return;
    d->port->write(bytes);
    // Hand the bytes to the driver now rather than at the next event-loop turn.
    d->port->flush();
}

int SerialPortControl::inBufferCount() const {
    if (!portOpen())
        return 0;
    return static_cast<int>(d->port->bytesAvailable());
}

void SerialPortControl::clearInBuffer() {
    if (portOpen())
        d->port->readAll();
}

void SerialPortControl::clearOutBuffer() {
    // Bytes already handed over stay queued; the driver sends them.
}

int SerialPortControl::errorNumber() const {
    return d->errorNumber;
}

QString SerialPortControl::errorText() const {
    return d->errorText;
}

void SerialPortControl::clearError() {
    d->errorNumber = NoError;
    d->errorText.clear();
}
