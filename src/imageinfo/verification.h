#pragma once

#include <QString>

// Checks a programmed image against what was read back from the unit afterwards.
//
// The read-back is whole 256-byte blocks, so it may be longer than the image; only the
// image's own length is compared. Images that the engine sends with their length in bytes 4
// to 7 of the first block (signature C0DE0149, BC0DE149, C0DE0157 or BC0DE157, longer than
// 65,536 bytes) are compared with those four bytes as sent: the length, 32-bit big-endian.
// Every other image is compared exactly as CompareFiles compares two files.
namespace Verification {

// The number of blocks to read back: every block that was sent, the image length divided by
// 256 and rounded up; 0 when the file cannot be measured.
int readBackBlocks(const QString& imagePath);

// The verification result text: "Verifying was successfully.", "Verifying error: " + N +
// " bytes are different.", or "Verifying error: " + the reason + "." when the two could not
// be compared (different sizes or types, a file that cannot be read). `differences`, when
// given, receives the count (0 when the files could not be compared).
QString compareWithReadBack(const QString& imagePath, const QString& readBackPath,
                            int* differences = nullptr);

} // namespace Verification
