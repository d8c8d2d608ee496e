// SPDX-License-Identifier: MIT
#pragma once

#include "engine/flashoutcome.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>

class SerialFlash;

// Checks a programmed image against what was read back from the unit afterwards.
//
// The read-back is whole 256-byte blocks, so it may be longer than the image; only the
// image's own length is compared. Images that the engine sends with their length in bytes 4
// to 7 of the first block (signature C0DE0149, BC0DE149, C0DE0157 or BC0DE157, longer than
// 65,536 bytes) are compared with those four bytes as sent: the length, 32-bit big-endian.
// Every other image is compared exactly as CompareFiles compares two files.
namespace Verification {

// Texts of a verification that every caller shows.
inline const QString PowerCycleText =
    QStringLiteral("Please power off, then power on the unit. Waiting...");
inline const QString SuccessText = QStringLiteral("Verifying was successfully.");
inline const QString CanceledText = QStringLiteral("Verifying was canceled.");

// The number of blocks to read back: every block that was sent, the image length divided by
// 256 and rounded up; 0 when the file cannot be measured.
int readBackBlocks(const QString& imagePath);

// The verification result text: "Verifying was successfully.", "Verifying error: " + N +
// " bytes are different.", or "Verifying error: " + the reason + "." when the two could not
// be compared (different sizes or types, a file that cannot be read). `differences`, when
// given, receives the count (0 when the files could not be compared).
QString compareWithReadBack(const QString& imagePath, const QString& readBackPath,
                            int* differences = nullptr);

// The result text of a read-back file that could not be created or written, with the file
// system's reason: "Verifying error: the read-back file cannot be written (No space left on
// device)."
QString fileErrorText(const QString& reason);

struct Result {
    FlashOutcome readBack = FlashOutcome::NotReached; // how the read-back run ended
    bool compared = false; // the read-back succeeded and the two files were compared
    bool verified = false; // compared and equal
    // The result text of compareWithReadBack() when compared; fileErrorText() when the
    // read-back file failed; empty otherwise.
    QString text;
    int differences = 0;
    // The read-back file could not be created, written or put in place (a full disk, a folder
    // that may not be written): the file system's reason. This is a local file error, not a
    // fault of the line or the unit: the verification fails for this cause, whatever readBack
    // says (a transmitting error, or NotReached when the file could not even be created).
    // Empty when the file was no trouble: a read-back that failed on the line keeps readBack
    // as its own outcome.
    QString fileError;
};

// One verification of a programming: reads the unit back with `engine` into readBackPath (an
// Upload of readBackBlocks(imagePath) blocks), compares it with the image when the read-back
// succeeded, and deletes the read-back file however the run ended. beforeCompare, when
// given, runs between a successful read-back and the comparison. The engine's FileName and
// UploadBlock are left set for the read-back. Returns when all is done (the read-back runs in
// the engine's Execute).
Result verifyProgramming(SerialFlash& engine, const QString& imagePath, const QString& readBackPath,
                         const std::function<void()>& beforeCompare = {});

// The same verification, run either way: run() waits for it like verifyProgramming(), start()
// returns at once and lets the caller's event loop drive the read-back, so that one loop can
// verify several units at the same time. The engine must outlive the run and not be running
// when it begins.
class Run : public QObject {
    Q_OBJECT

public:
    Run(SerialFlash& engine, const QString& imagePath, const QString& readBackPath,
        QObject* parent = nullptr);
    ~Run() override;

    void setBeforeCompare(const std::function<void()>& beforeCompare);

    // Reads back through Execute and compares; finished() has been raised when it returns.
    Result run();
    // Reads back through the engine's start(); finished() follows from the event loop.
    void start();

    const Result& result() const { return m_result; }

Q_SIGNALS:
    void finished(const Verification::Result& result);

private:
    void prepare();
    void conclude(FlashOutcome readBack);

    SerialFlash& m_engine;
    QString m_imagePath;
    QString m_readBackPath;
    std::function<void()> m_beforeCompare;
    QMetaObject::Connection m_waiting;
    Result m_result;
};

} // namespace Verification
