// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds firmware image files for tests in memory, so that no binary image is kept in the
// repository. An image starts as `size` bytes of `fill`; the calls below write into it and
// grow it with zero bytes when they write past its end. Call pattern() first when wanted:
// it overwrites the whole image.
//
//     QByteArray image = ImageBuilder(262144).signature("C0DE0149")
//                            .infoHeader(1, 2, 5, "MX-16", "2024-03-01", 'F').crcTrailer().bytes();
//     ImageBuilder::writeFile(path, image);
//
// The static helpers at the end make the images the flash engine classifies (family and kind).
class ImageBuilder {
public:
    explicit ImageBuilder(qsizetype size = 0, char fill = '\0');

    // Writes `bytes` at `offset`.
    ImageBuilder& put(qsizetype offset, const QByteArray& bytes);
    ImageBuilder& putByte(qsizetype offset, quint8 value);
    // Four bytes at `offset` from an eight-digit hexadecimal text in file order, e.g. "BC0DE131".
    ImageBuilder& signatureAt(qsizetype offset, const char* hexText);
    ImageBuilder& signature(const char* hexText) { return signatureAt(0, hexText); }
    // Fills the whole image with a repeatable pseudo-random byte pattern.
    ImageBuilder& pattern(quint32 start = 1);

    // Binary information header: header version at 14, version major/minor at 12/13, model at
    // 15 (up to 20 bytes), date stamp at 35 (up to 20 bytes), language code letter at 75.
    // Texts shorter than 20 bytes are ended by a 00 byte.
    ImageBuilder& infoHeader(quint8 headerVersion, quint8 major, quint8 minor,
                             const QByteArray& model, const QByteArray& dateStamp,
                             char languageCode);

    // Legacy firm-name block at `offset`: the firm name, one separator byte, `text`, then "!".
    // `text` is a date text or a line made by createdLine().
    ImageBuilder& firmNameBlock(qsizetype offset, const QByteArray& text, char separator = ' ');
    // Three version digits such as "205" at firm-name position + 48 (read when no "VER" marker
    // with a "." is found).
    ImageBuilder& firmVersionDigits(qsizetype firmNameOffset, const QByteArray& digits);
    // A "VER" (or "Ver") marker followed by six characters of version text.
    ImageBuilder& versionMarker(qsizetype offset, const QByteArray& sixChars,
                                const QByteArray& marker = "VER");
    // "English", one separator byte, the second language name and a 00 byte.
    ImageBuilder& englishMarker(qsizetype offset, const QByteArray& secondLanguage,
                                char separator = '/');

    // Version and language fields at the fixed positions near 0x1F80, counted from
    // `bufferStart` (0, or 65,536 for images whose information block lies there): major at
    // +0x1F80, minor at +0x1F81, language code at +0x1F87. `modelAt1F82` / `modelAt1F89` are
    // written (with a 00 byte after them) when not empty.
    ImageBuilder& fixedInfo(quint8 major, quint8 minor, char languageCode,
                            const QByteArray& modelAt1F82 = {}, const QByteArray& modelAt1F89 = {},
                            qsizetype bufferStart = 0);

    // Sets the last four bytes to the CRC-32 of all bytes before them, least significant byte
    // first. Call it last; the image grows to four bytes when shorter.
    ImageBuilder& crcTrailer();

    QByteArray bytes() const { return data; }
    qsizetype size() const { return data.size(); }

    // "Created: <date> Version: <version> Model:<model>< Filename:<fileName>" followed by a
    // final character, the layout of the line inside a legacy firm-name block.
    static QByteArray createdLine(const QByteArray& date, const QByteArray& version,
                                  const QByteArray& model, const QByteArray& fileName);
    static QByteArray firmName() { return "MORVELANTHISQUADRE"; }

    // Images as the flash engine classifies them, filled with pattern(start).
    // Family 1, kind 1: any file of at most 65,536 bytes; longer ones carry 02 00 9E 02 at
    // 0x10000.
    static QByteArray family1Image(qsizetype size = 65536, quint32 start = 1);
    // Family 2 (C0 DE 00 02 at 0x10000), kind 2: `signatureAt3000` ("C0DE0001" or "BC0DE118")
    // at 0x3000. `size` must exceed 0x10003.
    static QByteArray kind2Image(qsizetype size = 524288, const char* signatureAt3000 = "C0DE0001",
                                 quint32 start = 1);
    // Family 2, kind 3: BC 0D E1 22 at 0, C0 DE 00 02 at 0x10000, `versionByte` at 0x11F81.
    static QByteArray kind3Image(qsizetype size = 262144, quint8 versionByte = 30,
                                 quint32 start = 1);
    // Family 2, kind 4 ("C0DE0149"/"BC0DE149") or kind 343 ("C0DE0157"/"BC0DE157"): any size.
    static QByteArray kind4Image(qsizetype size = 300000, const char* signature = "C0DE0149",
                                 quint32 start = 1);
    static QByteArray kind343Image(qsizetype size = 300000, const char* signature = "C0DE0157",
                                   quint32 start = 1);

    // `bytes` with every byte at `offsets` inverted (all its bits flipped), as a damaged copy.
    static QByteArray inverted(QByteArray bytes, const QList<qsizetype>& offsets);
    // `bytes` with every byte from `first` to `last` inverted.
    static QByteArray invertedRange(QByteArray bytes, qsizetype first, qsizetype last);

    // Writes `bytes` to `path` whole; false when the file cannot be written.
    static bool writeFile(const QString& path, const QByteArray& bytes);

private:
    QByteArray data;
};
