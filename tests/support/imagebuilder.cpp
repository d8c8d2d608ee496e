// SPDX-License-Identifier: MIT
#include "support/imagebuilder.h"

#include <QSaveFile>

#include <zlib.h>

// Builds byte images in one buffer that grows on demand. The field setters write through put() and
// return the builder, so calls chain and a later write wins where two overlap. pattern()
// overwrites the whole buffer and so comes first, while crcTrailer() covers what is already there
// and so comes last. The static makers combine these steps into whole images, and the inverting
// helpers make altered copies.
ImageBuilder::ImageBuilder(qsizetype size, char fill)
    : data(size, fill) {}

ImageBuilder& ImageBuilder::put(qsizetype offset, const QByteArray& bytes) {
    // Growth is zero-filled, whatever the constructor's fill was. With 10 bytes held, 3 bytes put
    // at 12 need 15, so 5 zeros are added and bytes 10 and 11 stay zero.
    if (data.size() < offset + bytes.size())
        data.append(QByteArray(offset + bytes.size() - data.size(), '\0'));
    data.replace(offset, bytes.size(), bytes);
    return *this;
}

ImageBuilder& ImageBuilder::putByte(qsizetype offset, quint8 value) {
    return put(offset, QByteArray(1, char(value)));
}

ImageBuilder& ImageBuilder::signatureAt(qsizetype offset, const char* hexText) {
    const QByteArray bytes = QByteArray::fromHex(hexText);
    // Four bytes means eight hex digits; fromHex skips characters that are not hex, so a typo
    // shows up here as a short result.
    Q_ASSERT(bytes.size() == 4);
    return put(offset, bytes);
}

ImageBuilder& ImageBuilder::pattern(quint32 start) {
    // A zero state would stay zero through every shift and xor, giving a constant image.
    quint32 state = start ? start : 0x9E3779B9u;
    for (qsizetype i = 0; i < data.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Takes the top byte of each state. Start 1 gives state 0x42021 first, so the first byte
        // is 0; the same start gives the same bytes every time.
        data[i] = char(state >> 24);
    }
    return *this;
}

static QByteArray zeroEnded(const QByteArray& text, qsizetype room) {
    QByteArray field = text.left(room);
    // A 5-character text becomes 6 bytes and leaves the rest of the field as it was; one of 20 or
    // more in a room of 20 fills it with no ending zero.
    if (field.size() < room)
        field.append('\0');
    return field;
}

ImageBuilder& ImageBuilder::infoHeader(quint8 headerVersion, quint8 major, quint8 minor,
                                       const QByteArray& model, const QByteArray& dateStamp,
                                       char languageCode) {
    putByte(12, major);
    putByte(13, minor);
    putByte(14, headerVersion);
    // The model field spans 15 to 34 and touches the date at 35, so the limit of 20 keeps a long
    // model out of the date.
    put(15, zeroEnded(model, 20));
    put(35, zeroEnded(dateStamp, 20));
    return putByte(75, quint8(languageCode));
}

ImageBuilder& ImageBuilder::firmNameBlock(qsizetype offset, const QByteArray& text,
                                          char separator) {
    return put(offset, firmName() + separator + text + '!');
}

ImageBuilder& ImageBuilder::firmVersionDigits(qsizetype firmNameOffset, const QByteArray& digits) {
    // Counted from the start of the name block. If that block reaches 48 bytes, write it before
    // the digits or it covers them.
    return put(firmNameOffset + 48, digits);
}

ImageBuilder& ImageBuilder::versionMarker(qsizetype offset, const QByteArray& sixChars,
                                          const QByteArray& marker) {
    return put(offset, marker + sixChars);
}

ImageBuilder& ImageBuilder::englishMarker(qsizetype offset, const QByteArray& secondLanguage,
                                          char separator) {
    return put(offset, QByteArray("English") + separator + secondLanguage + '\0');
}

ImageBuilder& ImageBuilder::fixedInfo(quint8 major, quint8 minor, char languageCode,
                                      const QByteArray& modelAt1F82, const QByteArray& modelAt1F89,
                                      qsizetype bufferStart) {
    putByte(bufferStart + 0x1F80, major);
    putByte(bufferStart + 0x1F81, minor);
    // An empty model writes nothing, not even the zero, so the earlier bytes stay. Four characters
    // and their zero just fit before 0x1F87.
    if (!modelAt1F82.isEmpty())
        put(bufferStart + 0x1F82, modelAt1F82 + '\0');
    // Written after the model at 0x1F82 so that a long one cannot hide the language code.
    putByte(bufferStart + 0x1F87, quint8(languageCode));
    if (!modelAt1F89.isEmpty())
        put(bufferStart + 0x1F89, modelAt1F89 + '\0');
    return *this;
}

ImageBuilder& ImageBuilder::crcTrailer() {
    // Shorter data is padded to four bytes, which keeps the covered length from going negative.
    if (data.size() < 4)
        data.append(QByteArray(4 - data.size(), '\0'));
    const qsizetype covered = data.size() - 4;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()),
                            uInt(covered));
    // Lowest byte first, over the last four bytes: 0x12345678 is stored as 78 56 34 12 and the
    // size does not change.
    for (int i = 0; i < 4; ++i)
        data[covered + i] = char((crc >> (8 * i)) & 0xFF);
    return *this;
}

QByteArray ImageBuilder::createdLine(const QByteArray& date, const QByteArray& version,
                                     const QByteArray& model, const QByteArray& fileName) {
    return "Created:" + date + " Version:" + version + " Model:" + model +
           "< Filename:" + fileName + ">";
}

QByteArray ImageBuilder::family1Image(qsizetype size, quint32 start) {
    ImageBuilder image(size);
    image.pattern(start);
    // At exactly 65536 bytes, offset 0x10000 is already past the end, and writing there would
    // lengthen the image.
    if (size > 65536)
        image.signatureAt(0x10000, "02009E02");
    return image.bytes();
}

QByteArray ImageBuilder::kind2Image(qsizetype size, const char* signatureAt3000, quint32 start) {
    ImageBuilder image(size);
    // The signatures go over the pattern. A size below 0x10004 grows to that length through the
    // last one.
    image.pattern(start).signature("00000000").signatureAt(0x3000, signatureAt3000);
    return image.signatureAt(0x10000, "C0DE0002").bytes();
}

QByteArray ImageBuilder::kind3Image(qsizetype size, quint8 versionByte, quint32 start) {
    ImageBuilder image(size);
    image.pattern(start).signature("BC0DE122").signatureAt(0x3000, "00000000");
    return image.signatureAt(0x10000, "C0DE0002").putByte(0x11F81, versionByte).bytes();
}

QByteArray ImageBuilder::kind4Image(qsizetype size, const char* signature, quint32 start) {
    return ImageBuilder(size).pattern(start).signature(signature).bytes();
}

QByteArray ImageBuilder::kind343Image(qsizetype size, const char* signature, quint32 start) {
    return ImageBuilder(size).pattern(start).signature(signature).bytes();
}

// Works on its own copy, so the caller's bytes stay intact. Offsets must lie inside the data, and
// one listed twice is back to its first value.
QByteArray ImageBuilder::inverted(QByteArray bytes, const QList<qsizetype>& offsets) {
    for (qsizetype offset : offsets)
        bytes[offset] = char(~bytes[offset]);
    return bytes;
}

QByteArray ImageBuilder::invertedRange(QByteArray bytes, qsizetype first, qsizetype last) {
    // Both ends are included: first 4 and last 6 change three bytes, and a last below first
    // changes none.
    for (qsizetype offset = first; offset <= last; ++offset)
        bytes[offset] = char(~bytes[offset]);
    return bytes;
}

bool ImageBuilder::writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write leaves an existing file as it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
