// SPDX-License-Identifier: MIT
#pragma once

#include "platform/serialline.h"

#include <QPointer>

class QSerialPort;
class QSocketNotifier;
class QTimer;

// A local serial device (a built-in port, a USB adapter, a pseudo-terminal) through
// QSerialPort. The device path is fixed at construction; open() checks that it is a
// character device, opens it, sets the framing without handshaking and asks the driver for
// low latency. A device that fails while open (an adapter pulled) is closed and reported
// once through lineLost().
//
// A wake threshold of more bytes than are waiting stops watching the device until the
// missing bytes can have arrived at the line rate (every arriving piece would wake the
// process otherwise, even for nothing), then becomes the terminal's minimum read count
// (VMIN, at most 64, with no read timer): the terminal tells poll() it is readable only
// once that many bytes are waiting, so QSerialPort's read notifier fires once for the rest
// instead of once per piece. Reads stay non-blocking and return whatever is there.
class QSerialPortLine : public SerialLine {
    Q_OBJECT

public:
    explicit QSerialPortLine(const QString& device, QObject* parent = nullptr);
    ~QSerialPortLine() override;

    QString device() const { return devicePath; }

    bool open(const LineSettings& settings, const QString& label) override;
    void close() override;
    bool isOpen() const override;
    bool setSettings(const LineSettings& settings) override;
    void write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    qint64 bytesAvailable() const override;
    void clearInput() override;
    void setWakeThreshold(int bytes) override;
    qint64 pendingBytes() const override;
    int errorNumber() const override { return number; }
    QString errorText() const override { return text; }

private:
    void setError(int errorNumber, const QString& errorText);
    bool openDevice(const QString& described);
    void classifyOpenFailure(const QString& described);
    void onError(int error);
    void drop(const QString& reason);
    int bytesInDriver() const;
    void holdReadNotifications();
    void resumeReadNotifications(int inDriver);
    void setMinimumRead(int minimum);
    void setReadNotifications(bool enabled);

    QSerialPort* port;
    QString devicePath;
    QString portLabel;
    int number = 0;
    QString text;
    bool lost = false;
    bool closing = false; // errors while closing are no lost line
    int wakeThreshold = 1;
    int appliedMinimum = -1; // VMIN last set, -1 when unknown
    LineSettings current;
    QTimer* holdTimer;                   // ends a pause in watching the device for input
    QPointer<QSocketNotifier> readWatch; // QSerialPort's read notifier, while open
};
