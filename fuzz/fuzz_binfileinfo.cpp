// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the image information reader as an in-memory file. Every input must
// either fill the record or fail as a whole, without reading out of bounds, crashing or
// hanging; a successful read must leave a consistent record.
//
// Input layout, so that short inputs also reach the rules for large files: the first byte's
// low two bits choose the image. 0: the rest of the input is the image. 1, 2, 3: an image of
// 65,536, 73,728 or 98,304 zero bytes, into which the rest of the input writes records of a
// three-byte offset (most significant byte first, taken modulo the length), a count byte and
// that many bytes.
#include "fuzzsupport.h"
#include "imageinfo/binfileinfo.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

QByteArray imageFrom(const uint8_t* data, size_t size) {
    if (size == 0)
        return {};
    const int mode = data[0] & 3;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype restSize = qsizetype(size - 1);
    if (mode == 0)
        return QByteArray(rest, restSize);
    const qsizetype lengths[] = {0, 65536, 73728, 98304};
    QByteArray image(lengths[mode], '\0');
    qsizetype at = 0;
    while (at + 4 <= restSize) {
        const auto byte = [&](qsizetype i) { return qsizetype(quint8(rest[i])); };
        const qsizetype offset =
            ((byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2)) % image.size();
        const qsizetype count = std::min({byte(at + 3), restSize - at - 4, image.size() - offset});
        image.replace(offset, count, rest + at + 4, count);
        at += 4 + count;
    }
    return image;
}

bool consistent(const BinFileInfo& info) {
    const bool knownType = info.ImageType == 0 || info.ImageType == 3 || info.ImageType == 5 ||
                           info.ImageType == 7 || info.ImageType == 8 || info.ImageType == 9;
    return knownType && (info.FileClass == 0 || info.FileClass == 2) && !info.Checksum.isEmpty() &&
           info.ChecksumShort == info.Checksum.right(4) &&
           (info.ImageType < 5 || info.Checksum.size() == 8) &&
           info.FileName == QLatin1String("image.bin") && info.Folder == QLatin1String("/fuzz") &&
           info.SizeText.endsWith(QLatin1String("KB"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = imageFrom(data, size);
    QBuffer image(&bytes);
    image.open(QIODevice::ReadOnly);
    if (GetBinFileInfo(image, QStringLiteral("/fuzz/image.bin")))
        check(consistent(BinInfo));
    return 0;
}
