// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

// The bytes of the flash loader protocol: the messages the engine sends and the parts of a
// received chunk it looks at. Pure functions, no I/O.
namespace FlashMessages {

// Codes of the messages the engine sends (VDR_FLASH_REQUEST).
enum FlashRequest {
    REQ_BAUD_57600 = 2,
    REQ_BLOCK = 3,
    REQ_REBOOT = 4,
    REQ_MODE_UPLOAD = 9,
    REQ_MODE_DOWNLOAD = 10,
    REQ_POLL = 11,
    REQ_IDENTIFY = 12,
    REQ_BAUD_115200 = 18,
    REQ_PREAMBLE = 343,
};

// Codes the unit sends after the FF AA marker.
enum RxFlashRequest {
    RX_READY = 5,
    RX_ACK = 6,
    RX_FAIL_7 = 7,
    RX_FAIL_8 = 8,
};

// Operator texts of a run that callers of the engine show or look for.
inline const QString ProgrammingDoneText =
    QStringLiteral("Programming was completed successfully.");
inline const QString UploadDoneText = QStringLiteral("Uploading was completed successfully.");
inline const QString TimeoutText = QStringLiteral("Timeout.");
inline const QString TransmitErrorText = QStringLiteral("Transmitting error.");
inline const QString PleaseWaitText = QStringLiteral("Please wait for a few seconds...");
inline const QString ElapsedPrefix = QStringLiteral("Elapsed time: ");

constexpr int BlockSize = 256;
constexpr int PreambleAnswerLength = 6;

// A message without data (every code but REQ_BLOCK); empty for REQ_BLOCK and unknown codes.
QByteArray fixedMessage(int code);

// The request for one block of the unit's memory: FF AA 03 low high checksum.
QByteArray uploadRequest(quint8 low, quint8 high);

// One block to program: FF AA 03 low high, 256 data bytes, checksum. Data shorter than a
// block are filled up with 00, longer data are cut.
QByteArray downloadBlock(quint8 low, quint8 high, const QByteArray& data);

// Writes the length held in a "FilesizeHex=XXXXXXXX" tag into data bytes 4 to 7 of a block,
// most significant byte first. The block must hold at least 8 bytes.
void patchSizeTag(QByteArray& block, const QString& sizeTag);

// The block the unit's serial number area is replaced with in an upload: FF x8, "SNUM00?",
// 00, FF x240.
QByteArray serialAreaBlock();

// Index of the first FF AA marker in the chunk, -1 when there is none.
int markerIndex(QByteArrayView chunk);
// How many FF AA markers the chunk holds.
int markerCount(QByteArrayView chunk);
// The code after the first marker; -1 when there is no marker or it ends the chunk.
int requestCode(QByteArrayView chunk);
// True when the chunk is the unit's answer to the preamble.
bool isPreambleAnswer(QByteArrayView chunk);
// The identification carried in byte 2 of a chunk (123, 34 or 73), 0 when there is none.
int unitIdOf(QByteArrayView chunk);

// First four bytes as eight upper-case hexadecimal digits, in order (missing bytes read 00).
QString signatureText(const QByteArray& bytes);

// "Thursday, 07/22/2004, 03:15:42 PM", always in English.
QString clockText(const QDateTime& when);
// Elapsed time as "mm:ss"; whole hours are dropped.
QString elapsedText(qint64 milliseconds);

} // namespace FlashMessages
