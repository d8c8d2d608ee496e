// SPDX-License-Identifier: MIT
#pragma once

#include "imageinfo/binfileinfo.h"

#include <QString>

// The checksum as a summary shows it: the whole checksum for the image types that carry a
// CRC-32 (5 and up), or when `whole` is asked for; else the last four digits of the byte sum.
inline QString shownChecksum(const BinFileInfo& info, bool whole = false) {
    return info.ImageType >= 5 || whole ? info.Checksum : info.ChecksumShort;
}
