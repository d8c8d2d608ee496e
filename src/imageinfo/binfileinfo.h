// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class QIODevice;

// What the main window shows about a firmware image file. Every read clears the record and
// fills it again; a failed read leaves the fields of the failing step and of the steps after
// it empty.
struct BinFileInfo {
    QString Checksum;      // types 5 and up: the verified CRC-32 or "00000000"; else the byte sum
    QString ChecksumShort; // the last four characters of Checksum
    QString Version;       // "N/A" when not found
    QString Language;      // "N/A" when not found
    QString DateStamp;     // "N/A" when not found
    QString Model;         // "N/A" when not found
    QString FileName;      // GetFileName of the path
    QString Folder;        // GetFolder of the path
    QString SizeText;      // whole KiB with digit grouping, at least two digits, then "KB"
    qint32 FileClass = 0;  // 0 or 2
    qint32 ImageType = 0;  // 0, 3, 5, 7, 8 or 9
    bool HasBC0DMark = false;
    bool HasInfoHeader = false;
};

// The one record every read overwrites; the summary panel and the copy commands read it.
extern BinFileInfo BinInfo;

// No image is longer: the 16-bit block count of a transfer carries at most 32,767 blocks of
// 256 bytes. A longer file is no image and is never read (a sparse file of gigabytes would
// take seconds to sum).
inline constexpr qint64 LargestImageLength = qint64(32767) * 256;

// Reads the image at `path` into BinInfo. False when the file cannot be opened or read, when
// it is longer than LargestImageLength (nothing of it is read then), or when its information
// cannot be read as a whole (a field lies beyond the information block). Only regular files
// are read, so a FIFO or a device never blocks the caller.
bool GetBinFileInfo(const QString& path);
// The same on an already open, random-access device (a QBuffer in tests and the fuzz target);
// `path` gives only FileName and Folder.
bool GetBinFileInfo(QIODevice& image, const QString& path);

// The same reads into a record of the caller's, leaving BinInfo alone: for code that follows
// several images at once (one run per unit), where the shared record would be overwritten.
bool ReadBinFileInfo(const QString& path, BinFileInfo* info);
bool ReadBinFileInfo(QIODevice& image, const QString& path, BinFileInfo* info);

// Empty text when the file is a supported image, otherwise "Invalid file format.";
// no value when the file cannot be opened and read.
std::optional<QString> CheckFileFormat(const QString& path);

// The name part of a path: the text after the last "/", or the whole path without one.
QString GetFileName(const QString& path);
// The folder part of a path: the text before the last "/", empty without one.
QString GetFolder(const QString& path);

// A byte count as SizeText shows it: whole KiB (fraction dropped) with the user's digit
// grouping, at least two digits, then "KB" ("64KB", "1,024KB").
QString FormatSizeText(qint64 bytes);
