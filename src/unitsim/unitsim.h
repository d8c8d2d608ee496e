// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// A fault that one unit of a station shows (UnitSimConfig::unitFaults).
struct UnitSimFault {
    enum class Kind {
        None,
        FailAt,  // answers the block with the failure code
        NoAckAt, // gives no answer at all to the block
        NoiseAt, // sends line noise instead of an answer to the block
    };
    Kind kind = Kind::None;
    int block = 0; // the download block (0-based) it strikes at

    friend bool operator==(const UnitSimFault&, const UnitSimFault&) = default;
};

// What one unit of a station saw, from the unit's side.
struct UnitSimRecord {
    int unit = 0; // 1 for the first unit
    quint8 idByte = 0;
    UnitSimFault fault;       // the fault it was given
    bool faultStruck = false; // the block of a fault came (the fault showed)
    int blocks = 0;           // download blocks received, a refused or unanswered one included
    int uploadBlocks = 0;     // upload blocks asked for
    qint64 written = 0;       // bytes from address 0 to the end of the highest block written
    quint32 crc = 0;          // CRC-32 of those bytes
    // From the poll it answered first to its first mode selection and to the whole of its
    // first download block, in ms (each time taken when the message's last byte has come);
    // -1 when it never came.
    double pollToModeMs = -1;
    double pollToBlockMs = -1;
};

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
    // block k (0-based) gets no answer; instead the unit sends line noise (bytes that never
    // form a message) at noiseBytesPerSecond until it is told to reboot
    int noiseAtBlock = -1;
    int noiseBytesPerSecond = 40;

    // No unit at all: the line carries nothing but pieces of the unit's own replies
    // (FF AA 05 FA, FF AA 06 F9, FF AA, FF, in a random order drawn from faultStart) at this
    // many bytes a second, from the start and for ever, whatever the program sends (a stray
    // device on the wrong port, a loop-back plug, a noisy line). 0: off.
    int replyFragmentsPerSecond = 0;
    // After it has answered its first poll, the unit sends its ready reply again and again, as
    // fast as the line takes it, and answers nothing more.
    bool floodReady = false;

    // Station mode: after a reboot request that ends a unit's visit, the unit goes quiet (it
    // hears and says nothing) for swapMs, then a new unit answers in its loader: fresh memory
    // (`memory`, or 1 MiB of FF), its own identification byte and its own fault.
    bool station = false;
    int swapMs = 1000;
    // Instead of swapMs after a unit whose programming did not go through (its fault struck, or
    // it took no block): a failed unit takes longer to swap. Below 0: swapMs.
    int failedSwapMs = -1;
    // The identification bytes of unit 1, 2, 3 ... in turn, over again when the list is
    // through; empty: idByte for every unit.
    QList<quint8> stationIds;
    // The faults of unit 1, 2, 3 ...; a unit past the list gets one of the faults FailAt,
    // NoAckAt and NoiseAt at a block from 0 to 255 with the probability faultRate, drawn
    // from a generator started at faultStart (the same start value draws the same faults).
    QList<UnitSimFault> unitFaults;
    double faultRate = 0;
    quint32 faultStart = 1;
    // A unit whose programming went through stays for one read-back: after the reboot request
    // it is quiet for swapMs (switched off and on) and answers again with its memory; it
    // leaves after the reboot request that ends the read-back (or any other session).
    bool readBack = false;
    // Each unit that leaves is appended to this file as one JSON line (see UnitSim::recordLine).
    QString recordPath;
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

    // Station mode: the units that have left, in order.
    QList<UnitSimRecord> unitRecords() const;
    // Station mode: the number of the unit that answers now (or will, after its swap time).
    int unitNumber() const;
    // Station mode: the present unit leaves now if it has answered anything (the program's
    // end): it is recorded like one that was told to reboot.
    void endUnit();
    // A record as the JSON line of the record file, without the line end:
    // {"unit":1,"id":123,"fault":"fail-at","block":5,"struck":true,"blocks":6,
    //  "uploadBlocks":0,"written":1280,"crc32":"1a2b3c4d","pollToModeMs":500.1,
    //  "pollToBlockMs":531.2}
    // ("fault":"none" has no "block"; a time that was not taken is missing).
    static QByteArray recordLine(const UnitSimRecord& record);

    // A 65,536-byte image for the smaller unit family, the same bytes on every call.
    static QByteArray sampleImage();

Q_SIGNALS:
    void requestReceived(const QByteArray& message);
    // Bytes the unit has written to the line (after garbling, if any).
    void replySent(const QByteArray& bytes);
    // Station mode: a unit has left (after its reboot request) / a new unit answers from now.
    void unitLeft(const UnitSimRecord& record);
    void unitArrived(int unit);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
