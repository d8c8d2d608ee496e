#pragma once

#include "platform/serialline.h"

class QSerialPort;

// A local serial device (a built-in port, a USB adapter, a pseudo-terminal) through
// QSerialPort. The device path is fixed at construction; open() checks that it is a
// character device, opens it, sets the framing without handshaking and asks the driver for
// low latency. A device that fails while open (an adapter pulled) is closed and reported
// once through lineLost().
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
    int errorNumber() const override { return number; }
    QString errorText() const override { return text; }

private:
    void setError(int errorNumber, const QString& errorText);
    bool openDevice(const QString& described);
    void classifyOpenFailure(const QString& described);
    void onError(int error);
    void drop(const QString& reason);

    QSerialPort* port;
    QString devicePath;
    QString portLabel;
    int number = 0;
    QString text;
    bool lost = false;
    bool closing = false; // errors while closing are no lost line
};
