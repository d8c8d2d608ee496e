// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// A simulated video multiplexer unit in flash-loader mode, on the master side of a
// pseudo-terminal. The program under test opens slavePath() like any serial device.
//
// The simulator runs in the caller's thread and event loop: a socket notifier on the master
// reads the bytes, a timer descriptor times the replies. It knows the speed it listens at and
// compares it with the speed the program set on its terminal; bytes exchanged while the two
// differ are garbled, as on a real line.
//
// Messages are framed by their FF AA / FF CC markers and known lengths, so one message may
// arrive in several reads. A block message counts as a Download block unless an Upload was
// selected. Block numbers (for the faults) count the block messages since the last mode
// selection or reboot. A reboot request drops every reply not yet sent and returns to 9600.
struct UnitSimConfig {
    // byte 2 of the reply to the identify request (0x7B, 0x22, 0x49 ...)
    quint8 idByte = 0x7B;
    // false: the 115200 bit/s request is answered "ready" at the old speed
    bool supports115200 = true;
    // served by uploads, written by downloads; empty = 1 MiB of 0xFF; grows as needed
    QByteArray memory;
    int eraseDelayMs = 0;     // before acknowledging the first download block
    int blockDelayMs = 0;     // before each block acknowledge / upload block reply
    int lastBlockDelayMs = 0; // instead of blockDelayMs for download block lastBlockIndex
    int lastBlockIndex = -1;
    int messageGapMs = 3;        // gap between two separate replies (identify reply, then ready)
    bool paceAtLineRate = false; // bytes go out (and are taken in) no faster than the line rate
    int uploadChunks = 1;        // each upload block reply written in this many pieces
    // after a mode selection that no speed request follows within this time, the unit says
    // "ready" again at its current speed (a negative value: never)
    int readyAgainAfterModeMs = 300;
    // faults
    bool neverAnswer = false;
    int failAtBlock = -1;          // answer block k (0-based) with failure code failCode
    quint8 failCode = 7;           // 7 or 8
    int noAckAtBlock = -1;         // no answer at all to block k
    int partialUploadAtBlock = -1; // upload block k: header + partialUploadBytes (in
                                   // uploadChunks pieces), then silence
    int partialUploadBytes = 100;
    bool strayByteBeforeMarker = false; // every reply with a marker starts with one 00 byte
};

class UnitSim : public QObject {
    Q_OBJECT

public:
    explicit UnitSim(const UnitSimConfig& config = {}, QObject* parent = nullptr);
    ~UnitSim() override;

    // Opens the pseudo-terminal (raw mode, 9600 bit/s) and keeps a slave descriptor open so
    // the line stays up between the program's opens. False with a reason on failure.
    bool start(QString* error = nullptr);
    // The device the program opens, for example /dev/pts/7. Empty before start().
    QString slavePath() const;

    // Takes effect for the next message. A non-empty memory replaces the unit's memory.
    void setConfig(const UnitSimConfig& config);
    UnitSimConfig config() const;

    // Every byte received, in order, garbled ones included.
    QByteArray received() const;
    // Every message recognised, in order, as received.
    QList<QByteArray> requests() const;
    // The unit's memory as downloads left it.
    QByteArray memory() const;
    // The speed the program set on its terminal; 0 when it cannot be read.
    int programSpeed() const;
    // The speed the unit listens and talks at.
    int unitSpeed() const;
    // How many reboot requests were obeyed.
    int rebootCount() const;

    // Closes the master and the simulator's slave descriptor: an adapter pulled.
    void unplug();

    // A 65,536-byte image for the smaller unit family, the same bytes on every call.
    static QByteArray sampleImage();

Q_SIGNALS:
    void requestReceived(const QByteArray& message);
    // Bytes the unit has written to the line (after garbling, if any).
    void replySent(const QByteArray& bytes);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
