#pragma once

#include <QByteArray>
#include <QString>

// Byte comparison of two image files of the same length.
//
// Images whose signature text contains "BC0DE1" leave out offsets 0xFF00 to 0xFFFF, and those
// whose signature text contains "BC0DE128" also their last 65,536 bytes. Every position is
// compared (no early exit): the count of all differences is the result.

// Compares file1 with file2. Returns an empty text when the files were compared, with the
// number of differing positions in `differences`; otherwise a text that begins with
// "Error: " and `differences` is 0: "Error: File size mismatched" (different lengths; neither
// file is opened), "Error: File type mismatched" (different signature texts), or a text that
// names a file that cannot be read.
QString CompareFiles(const QString& file1, const QString& file2, int& differences);

namespace FileCompare {

inline constexpr auto SizeMismatch = "Error: File size mismatched";
inline constexpr auto TypeMismatch = "Error: File type mismatched";

// The comparison of CompareFiles on two whole images in memory.
QString compareBytes(const QByteArray& first, const QByteArray& second, int& differences);

// Reads the regular file at `path` whole into `bytes`. On failure returns false and sets
// `error` to an "Error: " text that names the file and the reason.
bool readWholeFile(const QString& path, QByteArray& bytes, QString& error);

// The status line of a comparison: "Status: " + result + "." for an error, otherwise
// "Status: File 1 and File 2 are identical.", "Status: 1 byte is different." or
// "Status: N bytes are different.".
QString statusText(const QString& result, int differences);

} // namespace FileCompare
