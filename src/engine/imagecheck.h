// SPDX-License-Identifier: MIT
#pragma once

#include "engine/runstate.h"
#include "engine/uploadfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// The checks a run makes on its file before the serial port is touched.
namespace ImageCheck {

// How many leading bytes the classification looks at (offsets 0 to 0x20000).
constexpr qint64 HeadLength = 0x20001;
// The largest image of kind 4 or 343 the 16-bit block count can carry.
constexpr qint64 LargestTaggedImage = qint64(32767) * 256;

// Classifies an image of `length` bytes from its first bytes (`head`, at most HeadLength;
// bytes past its end count as 00).
FlashImageInfo classify(const QByteArray& head, qint64 length);

// Reads the file at `path` and classifies it. A file that cannot be read is classified from
// its length alone.
FlashImageInfo identifyImage(const QString& path);

// True for the lengths an image of a kind other than 4 and 343 may have.
bool isAcceptedSize(qint64 length);

// What preparing a run's file produced.
struct Prepared {
    QString error; // empty when the file is ready, otherwise a text beginning with "Error: "
    // An Upload's file that cannot be created: the file system's reason ("Permission
    // denied"), as the error text also names it; empty otherwise.
    QString fileError;
    qint16 totalBlock = 0;
    qint32 fileSize = 0;
    FlashImageInfo image;
    bool created = false; // the Upload's temporary file was created
};

// Upload: opens in `file` the temporary file that replaces `path` once the whole upload is
// in; `path` itself is not touched. Nothing is done for uploadBlock 0. A FIFO, device node or
// socket at `path` is refused and left as it is.
Prepared prepareUpload(const QString& path, qint16 uploadBlock, UploadFile& file);

// The "Error: " text prepareDownload gives, without opening it, for a file that is not a
// regular file or folder (a FIFO, a device node, a socket); empty for any other path.
QString downloadRefusal(const QString& path);

// Download: measures, classifies and checks the image and leaves it open in `file`. A FIFO,
// device node or socket is refused before it is opened.
Prepared prepareDownload(const QString& path, QFile& file);

} // namespace ImageCheck
