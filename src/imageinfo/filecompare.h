// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

// Byte comparison of two image files of the same length.
//
// Images whose signature text contains "BC0DE1" leave out offsets 0xFF00 to 0xFFFF, and those
// whose signature text contains "BC0DE128" also their last 65,536 bytes. Every position is
// compared (no early exit): the count of all differences is the result. Files are read in
// chunks, so memory stays the same whatever their length.

// Compares file1 with file2. Returns an empty text when the files were compared, with the
// number of differing positions in `differences`; otherwise a text that begins with
// "Error: " and `differences` is 0: "Error: File size mismatched" (different lengths; neither
// file is opened), "Error: File type mismatched" (different signature texts), or a text that
// names a file that cannot be read.
QString CompareFiles(const QString& file1, const QString& file2, int& differences);

namespace FileCompare {

inline constexpr auto SizeMismatch = "Error: File size mismatched";
inline constexpr auto TypeMismatch = "Error: File type mismatched";

// How many bytes of each file a comparison holds at a time, whatever the files' lengths.
inline constexpr qint64 ChunkSize = 256 * 1024;

// The comparison of CompareFiles on two whole images in memory.
QString compareBytes(const QByteArray& first, const QByteArray& second, int& differences);

// Opens the regular file at `path` for reading into `file`. On failure returns false and sets
// `error` to an "Error: " text that names the file and the reason; a FIFO, a device or a
// folder is refused before it is opened.
bool openRegularFile(const QString& path, QFile& file, QString& error);

// Compares the first `length` bytes of two files opened at their start (both at least that
// long), as CompareFiles compares two files of that length, reading ChunkSize bytes of each at
// a time. `patchFirst`, when given, changes the first chunk of `first` (at least 8 bytes of a
// file that long) before it is compared. Returns an empty text or an "Error: " text as
// CompareFiles does (a file that turns out shorter is a size mismatch).
QString compareOpenFiles(QFile& first, QFile& second, qint64 length, int& differences,
                         const std::function<void(QByteArray&)>& patchFirst = {});

// The status line of a comparison: "Status: " + result + "." for an error, otherwise
// "Status: File 1 and File 2 are identical.", "Status: 1 byte is different." or
// "Status: N bytes are different.".
QString statusText(const QString& result, int differences);

} // namespace FileCompare
