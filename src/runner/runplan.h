// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"
#include "runner/unitoutcome.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

// The typed inputs and results of a unit's run, shared by every front end.

// What a run does: the same for every unit of a batch.
struct RunPlan {
    Operation operation = Operation::Download;
    QString file;                           // the image to program, or the file to create
    QString baud = QStringLiteral("57600"); // the engine's BaudRate text
    bool verify = false;                    // Download: read back and compare afterwards
    int uploadBlocks = 0;                   // Upload: 256-byte blocks to read
    bool writeLog = true;                   // the activity log entry of each unit
    bool trace = false;                     // the wire trace of each unit's engine
    EngineTimeouts timeouts;
    // Verify: once the programming has succeeded, the read-back is offered
    // (UnitRun::verifyOffered) and begins only when the answer says so, so that a person can
    // be asked first.
    bool offerVerify = false;
    // Verify: the file the unit is read back into; empty: a file of the unit's own beside the
    // program.
    QString readBackFile;
};

// One unit's port: the label its texts and the log name it by ("COM3", "COM17"), and the
// device its engine opens (a device path or "rfc2217://HOST:PORT"; empty when the label's
// number stands for no device, which the open then reports).
struct UnitPort {
    QString label;
    QString device;
    int number = 0; // the label's number
    // The device was named itself (a path, a network port). A port named by its number is
    // looked up again at every open, as the settings may map the number anew meanwhile.
    bool deviceNamed = false;

    friend bool operator==(const UnitPort&, const UnitPort&) = default;
};

// What one unit's run came to: its outcome and what is known of the unit and the run.
struct UnitResult {
    UnitOutcome outcome;
    qint64 elapsedMs = 0; // from the unit's start to its own outcome
    // Why the line was lost, when it was (a network server's reason, an adapter pulled);
    // empty otherwise.
    QString lostReason;
    // The unit answered: a unit was reached (also one then refused as incompatible).
    bool answered = false;
    // The read-back after the programming was compared with the image and equal.
    bool verified = false;
    // The unit's identification byte (when the image made the run ask for it) and the line
    // speed in bit/s at which contact was made; 0 while not known.
    int unitId = 0;
    int lineSpeed = 0;
    // The unit's activity log entry could not be written: the line that says so, "Activity log
    // not written: No space left on device."; empty when it was written or none was due. The
    // outcome is the run's all the same.
    QString logNotWritten;
    // When the unit's run began (for a station's unit: its first answer) and ended, in UTC.
    QDateTime startedAt;
    QDateTime finishedAt;
};

Q_DECLARE_METATYPE(UnitResult)
