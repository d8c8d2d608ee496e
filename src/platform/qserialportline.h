// SPDX-License-Identifier: MIT
#pragma once

#include "platform/serialline.h"

#include <QPointer>

class QSerialPort;
class ReadinessHub;
class QSocketNotifier;
class QTimer;

// A local serial device (a built-in port, a USB adapter, a pseudo-terminal) through
// QSerialPort. The device path is fixed at construction; open() checks that it is a
// character device, opens it, locks the open device (so that no other process opens it under
// any name while it is open, root included: a second opener is refused as busy, "Another
// program holds it."), sets the framing without handshaking and asks the driver for low
// latency. A device that fails while open (an adapter pulled) is closed and reported
// once through lineLost(): one that is gone (hung up, an input/output error) as "COM3
// (/dev/ttyUSB1): the device was unplugged or switched off.", any other failure with the
// system's reason.
//
// QSerialPort opens, configures, writes and closes the device; the line reads it itself, so
// that whatever the other end sends costs bounded memory and time:
// - at most InputLimit bytes wait unread in the line; past that the device is not read until
//   the caller has taken them, and the driver (and so the sender) is held back;
// - at most ReadRate bytes a second are taken from the device, in reads of at most
//   ReadBurst; a device that has more is read again after ReadPauseMs. No serial line
//   carries a tenth of that, so only a device that floods is ever slowed.
//
// Closing restores the terminal's old settings (its old speed) at once, so bytes still on
// their way out would leave at that speed, garbled (the last message of a run, the reboot
// request, among them). close() therefore keeps the device open, unseen by the caller, until
// they are out, watching the driver's output queue from the event loop; an open begun
// meanwhile starts once that is done.
//
// A wake threshold of more bytes than are waiting stops watching the device until the
// missing bytes can have arrived at the line rate (every arriving piece would wake the
// process otherwise, even for nothing), then becomes the terminal's minimum read count
// (VMIN, at most 64, with no read timer): the terminal tells poll() it is readable only
// once that many bytes are waiting, so the line wakes once for the rest instead of once per
// piece. Reads stay non-blocking and return whatever is there.
//
// With a ReadinessHub (many lines in one event loop) the loop does not watch the device
// itself: the hub does, and reports it to the line.
class QSerialPortLine : public SerialLine {
    Q_OBJECT

public:
    // Bytes received and not yet read, past which the device is not read.
    static constexpr qint64 InputLimit = 64 * 1024;
    // Bytes a second taken from the device at most, the most taken at a time, and the pause
    // before a device with more waiting is read again.
    static constexpr qint64 ReadRate = 1024 * 1024;
    static constexpr qint64 ReadBurst = 16 * 1024;
    static constexpr int ReadPauseMs = 10;

    explicit QSerialPortLine(const QString& device, QObject* parent = nullptr);
    ~QSerialPortLine() override;

    QString device() const { return devicePath; }
    // Watches the device through `hub` from the next open on (at once when open); null: the
    // event loop watches it. The hub is to outlive the line or its open port.
    void setReadinessHub(ReadinessHub* hub);

    bool open(const LineSettings& settings, const QString& label) override;
    void beginOpen(const LineSettings& settings, const QString& label) override;
    void close() override;
    bool isOpen() const override;
    bool setSettings(const LineSettings& settings) override;
    void write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    qint64 bytesAvailable() const override;
    void clearInput() override;
    void discardReceived() override;
    void setWakeThreshold(int bytes) override;
    qint64 pendingBytes() const override;
    int errorNumber() const override { return number; }
    QString errorText() const override { return text; }

private:
    void setError(int errorNumber, const QString& errorText);
    bool openDevice(const QString& described);
    void classifyOpenFailure(const QString& described);
    void onError(int error);
    void fail(const QString& reason);
    void failBecause(int systemError);
    bool hungUp() const;
    QString goneReason() const;
    void drop(const QString& reason);
    int bytesInDriver() const;
    void holdReadNotifications();
    void resumeReadNotifications(int inDriver);
    void setMinimumRead(int minimum);
    void startWatching();
    void stopWatching();
    void setWatching(bool enabled);
    void updateWatching();
    void onDeviceReadable();
    void keepPortReadWatchOff();
    bool outputPending() const;
    void checkDrained();
    void finishClose();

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
    bool draining = false; // closed for the caller, the last bytes still going out
    QTimer* drainTimer;    // looks at the output queue while draining
    qint64 drainDeadlineMs = 0;
    bool openAfterDrain = false; // beginOpen() came while draining
    LineSettings pendingSettings;
    QString pendingLabel;
    QTimer* holdTimer; // ends a pause in watching the device for input
    QTimer* paceTimer; // ends a pause in reading a device that floods
    QByteArray input;  // received and not yet read
    qint64 readBudget = ReadBurst;
    qint64 budgetAt = 0;                 // when the budget was last refilled (ms)
    QSocketNotifier* watch = nullptr;    // the device's input, while open without a hub
    QPointer<QSocketNotifier> portWatch; // QSerialPort's own read notifier, kept off
    QPointer<ReadinessHub> hub;
    int hubFd = -1; // the device's descriptor while the hub watches it
};
