// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class SerialLine;

// The serial port control: 8 data bits, no parity, 1 stop bit at 9600, 57600 or 115200 bit/s,
// over a SerialLine. The port number (1 for COM1) is resolved to a device path when the port
// opens (see PortMap), and makeSerialLine() gives that name its kind of line (see
// seriallinefactory.h). Reads never block and return whatever has arrived.
//
// A failed open leaves an error number and a readable text naming the device. Numbers
// 8000 to 8020 are port errors (device missing, busy or locked, no permission, cannot be
// configured); 8021 and above are other errors.
class SerialPortControl : public QObject {
    Q_OBJECT

public:
    enum ErrorNumber {
        NoError = 0,
        ErrNoSuchDevice = 8002,    // nothing at the resolved path, or no path for the number
        ErrPortBusy = 8005,        // another program holds the device
        ErrNoPermission = 8010,    // the user may not open the device
        ErrCannotConfigure = 8015, // opened, but 8N1 at the wanted speed cannot be set
        ErrOther = 8021,           // anything else (for example a path that is no terminal)
    };

    explicit SerialPortControl(QObject* parent = nullptr);
    ~SerialPortControl() override;

    // Port number; set only while the port is closed, takes effect at the next open.
    void setCommPort(int number);
    int commPort() const;

    // Line settings such as "9600,N,8,1". May be set while the port is open; the new speed
    // applies to the next bytes sent and received. settings() returns the text last set.
    void setSettings(const QString& text);
    QString settings() const;

    // Opens (true) or closes (false) the port. Returns whether the request succeeded; on a
    // failed open errorNumber()/errorText() tell why. Closing a closed port is harmless.
    bool setPortOpen(bool open);
    bool portOpen() const;

    // Reads return bytes. Kept for the callers that set it; bytes are never translated.
    void setInputModeBinary() {}

    // All bytes received and not yet read, in arrival order; empty when none.
    QByteArray input();
    // Hands every byte to the line, in order.
    void output(const QByteArray& bytes);

    // Bytes received and not yet read.
    int inBufferCount() const;
    // Discards every byte received and not yet read.
    void clearInBuffer();

    // dataArrived may wait until `bytes` more bytes are there (a hint; the line may report
    // sooner); 1 or less reports every arrival again. Cleared when the port opens.
    void setWakeThreshold(int bytes);
    // Bytes received and not yet read, also those the wake threshold holds back from
    // dataArrived and input().
    int pendingCount() const;
    // Transmit count set to 0 right after a write: never drops what a write handed over.
    void clearOutBuffer();

    int errorNumber() const;
    QString errorText() const;
    void clearError();

    // True for the numbers that the control itself reports about the port (8000 to 8020).
    static bool isPortError(int number) { return number >= 8000 && number <= 8020; }

    // Lines for the controls of this process come from factory instead of makeSerialLine();
    // an empty function restores it. For tests that need a line no device can give.
    using LineFactory = std::function<std::unique_ptr<SerialLine>(const QString&, QObject*)>;
    static void setLineFactory(LineFactory factory);

Q_SIGNALS:
    // New bytes are waiting to be read.
    void dataArrived();
    // The device failed while open (for example a USB adapter was pulled). The port has
    // already been closed when this is emitted.
    void lineLost(const QString& reason);

private:
    QString portLabel() const;
    void setOpenError(int number, const QString& text);
    SerialLine* lineFor(const QString& device);

    struct Private;
    std::unique_ptr<Private> d;
};
