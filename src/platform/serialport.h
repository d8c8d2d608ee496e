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

    // The device (a path or a network port name) the port opens instead of the one its
    // number stands for; empty goes back to the number. Set only while the port is closed.
    // For callers that were handed a device rather than a number: the number then only
    // labels the port ("COM17" in texts).
    void setDevice(const QString& device);
    QString device() const;

    // Line settings such as "9600,N,8,1". May be set while the port is open; the new speed
    // applies to the next bytes sent and received. settings() returns the text last set.
    void setSettings(const QString& text);
    QString settings() const;

    // Opens (true) or closes (false) the port. Returns whether the request succeeded; on a
    // failed open errorNumber()/errorText() tell why. Closing a closed port is harmless. An
    // open waits for its result (a network port: in a local event loop, within its limit).
    bool setPortOpen(bool open);
    bool portOpen() const;

    // Starts opening the port without waiting: openFinished() follows from the event loop,
    // never from inside this call, with errorNumber()/errorText() set on failure. Several
    // ports can open at once this way, each at its own pace. setPortOpen(false) abandons an
    // open that is still going on (no openFinished follows then).
    void beginOpen();
    bool isOpening() const;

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
    // Discards every byte received so far, also those the device still holds: called right
    // before a write whose answer must be told apart from whatever came before it.
    void discardReceived();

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

    // The port as error texts name it: its label and the device it opens or opened
    // ("COM3 (/dev/ttyUSB1)", "COM5 (rfc2217://bench-7:2217)").
    QString portDescription() const;

    // True for the numbers that the control itself reports about the port (8000 to 8020).
    static bool isPortError(int number) { return number >= 8000 && number <= 8020; }

    // This control's lines come from factory instead of makeSerialLine(); an empty function
    // restores it. For callers that make the lines themselves: a test that needs a line no
    // device can give, a run that keeps track of its lines (to let them finish closing).
    using LineFactory = std::function<std::unique_ptr<SerialLine>(const QString&, QObject*)>;
    void setLineFactory(LineFactory factory);

    // Writes every byte sent and received, and each open, close and speed change, to the wire
    // trace ("kestrova.serial"), for this control alone. The logging rules can still turn the
    // trace on for every control of the process.
    void setTraceEnabled(bool enabled);
    bool traceEnabled() const;

Q_SIGNALS:
    // The open begun by beginOpen() is over.
    void openFinished(bool ok);
    // New bytes are waiting to be read.
    void dataArrived();
    // The device failed while open (for example a USB adapter was pulled). The port has
    // already been closed when this is emitted.
    void lineLost(const QString& reason);

private:
    void trace(const char* what, const QString& detail) const;
    // Where the trace is on: reads what has arrived, to trace it as thrown away.
    void traceDiscarded();
    QString portLabel() const;
    void setOpenError(int number, const QString& text);
    SerialLine* lineFor(const QString& device);
    QString resolvedDevice() const;
    void lineOpened(bool ok);

    struct Private;
    std::unique_ptr<Private> d;
};
