// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Framing of a line: speed in bit/s, parity letter (N, E, O, M, S), data bits 5 to 8 and
// stop bits (10 for 1, 15 for 1.5, 20 for 2).
struct LineSettings {
    qint32 speed = 9600;
    char parity = 'N';
    int dataBits = 8;
    int stopBitsTimesTen = 10;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// One byte stream to a unit: a local serial device, or a port behind a network device
// server. SerialPortControl drives one of these; which kind a port name gets is decided by
// makeSerialLine() (seriallinefactory.h).
//
// Reads never block and return whatever has arrived. Writes queue every byte in order.
// A failed open leaves an error number and a text; the numbers are SerialPortControl's
// (8002 no such device, 8005 busy, 8010 no permission, 8015 cannot be configured, 8021 other).
//
// Opening comes in two forms. beginOpen() never blocks and never runs an event loop: the
// result follows through openFinished(), so that one event loop can open many lines at once
// and a line that is slow to open delays only its own user. open() waits for the result and
// may run a local event loop meanwhile (a network connection); it is for callers that are
// themselves synchronous (a port check before a run, a dialog that tests ports).
class SerialLine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SerialLine() override = default;

    // Opens the line with the given framing. label names the port in error texts
    // ("COM3"). Returns false and sets errorNumber()/errorText() when it cannot be opened.
    // May run a local event loop while it waits, never longer than its own time limit.
    virtual bool open(const LineSettings& settings, const QString& label) = 0;
    // Starts opening; openFinished() follows from the event loop, never from inside this call.
    // close() while the open is still going on abandons it (openFinished(false) may still
    // come and is then to be ignored). This form opens at the next event-loop turn through
    // open(), which suits lines whose open never waits.
    virtual void beginOpen(const LineSettings& settings, const QString& label);
    // Sends what is still queued, then closes. Closing a closed line is harmless. Never
    // blocks: where bytes still have to leave the device, the line finishes that on its own
    // and a following open waits for it.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // True while a closed line still finishes its closing in the background (a network line
    // waits for its server to end the connection, within its own time limit); closingFinished()
    // follows when that is over. A program that is about to end waits for this in its event
    // loop, where several lines finish side by side, or cuts it short with cutClosing().
    virtual bool isClosing() const { return false; }
    // Ends a closing still going on in the background at once, without waiting (bytes the
    // other side has not taken yet may be lost); closingFinished() follows.
    virtual void cutClosing() {}

    // New framing for the next bytes sent and received; false when the line refuses it.
    // Bytes written after this call go out at the new speed only.
    virtual bool setSettings(const LineSettings& settings) = 0;

    virtual void write(const QByteArray& bytes) = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 bytesAvailable() const = 0;
    // Discards every byte received and not yet read (also those still on their way, where
    // the line can reach them).
    virtual void clearInput() = 0;
    // Drops every byte received so far, those the device or its driver still holds included,
    // without asking anything of the other side: none of them can answer what is written
    // next. Bytes that arrive afterwards are kept.
    virtual void discardReceived() { readAll(); }

    // A hint that the caller has no use for fewer than `bytes` new bytes: the line may hold
    // readyRead back until that many are waiting (up to a limit of its own), which saves a
    // wake-up for every small piece of a long reply. 1 or less reports every arrival again.
    // Lines that cannot hold back keep reporting every arrival.
    virtual void setWakeThreshold(int bytes) { Q_UNUSED(bytes); }
    // Bytes received and not yet read, also those held back from readyRead by the wake
    // threshold (readAll() may not return these before the next readyRead).
    virtual qint64 pendingBytes() const { return bytesAvailable(); }

    virtual int errorNumber() const = 0;
    virtual QString errorText() const = 0;

protected:
    // Counts opens and closes, so that a queued open knows it has been abandoned.
    quint64 openGeneration = 0;

Q_SIGNALS:
    // The open begun by beginOpen() is over: ok, or failed with errorNumber()/errorText().
    void openFinished(bool ok);
    // New bytes are waiting to be read.
    void readyRead();
    // The line failed while open (a USB adapter pulled, a connection dropped). The line is
    // already closed when this is emitted.
    void lineLost(const QString& reason);
    // The closing that isClosing() reported is over.
    void closingFinished();
};
