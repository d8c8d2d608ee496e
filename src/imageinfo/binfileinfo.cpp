// SPDX-License-Identifier: MIT
#include "imageinfo/binfileinfo.h"

#include "engine/imagecheck.h"
#include "imageinfo/signature.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <zlib.h>

#include <algorithm>

BinFileInfo BinInfo;

// The engine refuses the same files.
static_assert(LargestImageLength == ImageCheck::LargestTaggedImage);

namespace {

// Signatures of the supported images. Entries 7 to 14 also set the image type.
const char* const SignatureTable[15] = {
    "02009E02", "C0DE0000", "BC0DE118", "BC0DE122", "BC0DE128", "BC0DE123", "C0DE0123", "BC0DE131",
    "C0DE0131", "BC0DE137", "C0DE0137", "BC0DE149", "C0DE0149", "BC0DE157", "C0DE0157",
};
const int FirstTypedSignature = 7;
const int ImageTypeOfSignature[15] = {0, 0, 0, 0, 0, 0, 0, 5, 5, 7, 7, 8, 8, 9, 9};

struct LanguageCode {
    const char* code;
    const char* name;
};
// Rows 0 to 9 are the second-language names of bilingual images; "N/A" codes never match a
// one-letter code.
const LanguageCode LanguageTable[11] = {
    {"D", "Danish"},   {"N/A", "Dutch"}, {"N", "Finnish"}, {"F", "French"},
    {"G", "German"},   {"I", "Italian"}, {"P", "Polish"},  {"R", "Russian"},
    {"N/A", "Slovak"}, {"S", "Spanish"}, {"E", "English"},
};
const int SecondLanguageCount = 10;

const qint64 SixtyFourKiB = 65536;
const int MaxBufferLength = 32767; // buffer positions are 16-bit signed numbers
const int HeaderBufferLength = 256;
const QByteArray FirmName = "MORVELANTHISQUADRE";
const QString NotAvailable = QStringLiteral("N/A");
const int NoStop = -1;

// Raised inside this file only: by a field reader that needs a position outside the
// information block, and by a failed file read. GetBinFileInfo turns it into a failed read.
struct ReadFailure {};

QString LanguageFromCode(const QString& code) {
    for (const LanguageCode& row : LanguageTable) {
        if (code.compare(QLatin1String(row.code), Qt::CaseInsensitive) == 0)
            return QLatin1String(row.name);
    }
    return NotAvailable;
}

bool isSecondLanguage(const QString& name) {
    return std::any_of(LanguageTable, LanguageTable + SecondLanguageCount,
                       [&](const LanguageCode& row) { return name == QLatin1String(row.name); });
}

QString trimSpaces(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first);
}

// "2.05": the major number in decimal, the minor with at least two digits.
QString versionText(quint8 major, quint8 minor) {
    return QString::number(major) + u'.' + QStringLiteral("%1").arg(minor, 2, 10, QChar(u'0'));
}

QChar latin1Char(quint8 byte) {
    return QChar(char16_t(byte));
}

// Where the text after `marker` starts in `line` (0-based). A missing marker counts as found
// one character before the line's start, so the text is then taken from near the line's start.
qsizetype markerEnd(const QString& line, const QString& marker) {
    const qsizetype found = line.indexOf(marker);
    return (found < 0 ? 0 : found + 1) + marker.size() - 1;
}

class BinFileReader {
public:
    BinFileReader(QIODevice& image, BinFileInfo& result)
        : file(image)
        , info(result)
        , length(image.size()) {}

    void read(const QString& path);

private:
    QByteArray fileBytes(qint64 offset, qint64 count);
    quint8 bufferByte(int position) const;
    QString bufferText(int from, int last, int stop) const;

    void DetectImageType();
    QString GetChecksum();
    QString crcChecksum();
    QString byteSumChecksum();
    int FindInBuffer(const QByteArray& text) const;
    bool HasCreatedLine();
    void ReadInfoHeader();
    QString readDateStamp();
    QString readVersion();
    QString readLegacyVersion();
    QString readLanguage();
    QString readLegacyLanguageCode();
    QString readModel();
    QString readModelFromCreatedLine();

    QIODevice& file;
    BinFileInfo& info;
    const qint64 length;
    QByteArray buffer;
    int firmNamePos = 0;
    QString createdLine;
    quint8 infoHeaderVersion = 0;
};

void BinFileReader::read(const QString& path) {
    DetectImageType();
    info.Checksum = GetChecksum();
    info.ChecksumShort = info.Checksum.right(4);
    if (info.HasInfoHeader) {
        ReadInfoHeader();
    } else {
        // The date stamp finds the firm name that the later steps use; the model needs the
        // version.
        info.DateStamp = readDateStamp();
        info.Version = readVersion();
        info.Language = readLanguage();
        info.Model = readModel();
    }
    info.FileName = GetFileName(path);
    info.Folder = GetFolder(path);
    info.SizeText = FormatSizeText(length);
}

// `count` bytes of the file from `offset`; bytes beyond its end read as 0.
QByteArray BinFileReader::fileBytes(qint64 offset, qint64 count) {
    QByteArray bytes(count, '\0');
    const qint64 available = std::clamp<qint64>(length - offset, 0, count);
    if (available == 0)
        return bytes;
    if (!file.seek(offset) || file.read(bytes.data(), available) != available)
        throw ReadFailure{};
    return bytes;
}

quint8 BinFileReader::bufferByte(int position) const {
    if (position < 0 || position >= buffer.size())
        throw ReadFailure{};
    return quint8(buffer[position]);
}

// The characters of buffer positions `from` to `last`, ending before the first `stop` byte.
// Only the positions actually read must lie inside the buffer.
QString BinFileReader::bufferText(int from, int last, int stop) const {
    QString text;
    for (int position = from; position <= last; ++position) {
        const quint8 byte = bufferByte(position);
        if (byte == stop)
            break;
        text.append(latin1Char(byte));
    }
    return text;
}

void BinFileReader::DetectImageType() {
    const QByteArray head = fileBytes(0, 4);
    const QByteArray copy = fileBytes(0x3000, 4);
    const QString signature = SignatureText(head);
    info.HasBC0DMark = signature.contains(u"BC0D");

    bool matched = false;
    for (int index = FirstTypedSignature; index < 15 && !matched; ++index) {
        if (signature == QLatin1String(SignatureTable[index])) {
            matched = true;
            info.FileClass = 2;
            info.ImageType = ImageTypeOfSignature[index];
        }
    }
    if (info.ImageType == 5 || info.ImageType == 8 || info.ImageType == 9) {
        infoHeaderVersion = quint8(fileBytes(14, 1)[0]);
        info.HasInfoHeader = infoHeaderVersion != 0;
    }

    qint64 bufferStart = 0;
    if (!matched) {
        if (head[0] == copy[0] && head[1] == copy[1]) {
            info.FileClass = 2;
            if (length > SixtyFourKiB) {
                bufferStart = SixtyFourKiB;
                info.HasBC0DMark = false;
            }
        }
        if (quint8(head[2]) == 0xE1 && (quint8(head[3]) == 0x22 || quint8(head[3]) == 0x28))
            info.ImageType = 3;
    }
    const qint64 bufferLength =
        info.HasInfoHeader ? HeaderBufferLength : std::min<qint64>(length, MaxBufferLength);
    buffer = fileBytes(bufferStart, bufferLength);
}

QString BinFileReader::GetChecksum() {
    return info.ImageType >= 5 ? crcChecksum() : byteSumChecksum();
}

// The CRC-32 of everything before the last four bytes, shown only when it equals the value
// stored there (least significant byte first); otherwise "00000000".
QString BinFileReader::crcChecksum() {
    const QString failed = QStringLiteral("00000000");
    if (length < 4)
        return failed;
    const qint64 covered = length - 4;
    const qint64 blockSize = 1 << 20;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (qint64 offset = 0; offset < covered; offset += blockSize) {
        const QByteArray block = fileBytes(offset, std::min(blockSize, covered - offset));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
    }
    const QByteArray tail = fileBytes(covered, 4);
    quint32 stored = 0;
    for (int i = 3; i >= 0; --i)
        stored = (stored << 8) | quint8(tail[i]);
    return stored == quint32(crc) ? QStringLiteral("%1").arg(stored, 8, 16, QChar(u'0')).toUpper()
                                  : failed;
}

// The sum of all bytes in hexadecimal without leading zeros. No image is long enough for the
// sum to leave 31 bits; it is kept in 64 all the same.
QString BinFileReader::byteSumChecksum() {
    const qint64 blockSize = 1 << 20;
    quint64 sum = 0;
    for (qint64 offset = 0; offset < length; offset += blockSize) {
        const QByteArray block = fileBytes(offset, std::min(blockSize, length - offset));
        for (char byte : block)
            sum += quint8(byte);
    }
    return QString::number(sum, 16).toUpper();
}

// The buffer position of the first whole occurrence of `text`, 0 when there is none. A match at
// position 0 also reads as 0. A partial match at the end of the buffer is no match.
int BinFileReader::FindInBuffer(const QByteArray& text) const {
    return int(std::max<qsizetype>(buffer.indexOf(text), 0));
}

// Whether the firm-name block holds a "Created:" line, keeping the line for the other fields.
bool BinFileReader::HasCreatedLine() {
    const QString marker = QStringLiteral("Created:");
    if (createdLine.contains(marker))
        return true;
    createdLine = bufferText(firmNamePos + 19, firmNamePos + 119, '!');
    if (createdLine.contains(marker))
        return true;
    createdLine.clear();
    return false;
}

void BinFileReader::ReadInfoHeader() {
    if (infoHeaderVersion != 1)
        return;
    const QByteArray header = fileBytes(0, 76);
    auto text = [&](int from) {
        const QByteArray field = header.mid(from, 20);
        const qsizetype zero = field.indexOf('\0');
        return QString::fromLatin1(zero < 0 ? field : field.left(zero));
    };
    info.Model = text(15);
    info.DateStamp = text(35);
    info.Version = versionText(quint8(header[12]), quint8(header[13]));
    info.Language = LanguageFromCode(QString(latin1Char(quint8(header[75]))));
}

QString BinFileReader::readDateStamp() {
    if (length == SixtyFourKiB)
        return NotAvailable;
    firmNamePos = FindInBuffer(FirmName);
    if (firmNamePos == 0)
        return NotAvailable;
    if (HasCreatedLine())
        return createdLine.mid(markerEnd(createdLine, QStringLiteral("Created:")), 19);
    return bufferText(firmNamePos + 19, firmNamePos + 60, '!').left(24);
}

QString BinFileReader::readVersion() {
    if (info.ImageType == 3 || info.ImageType >= 5) {
        if (length == SixtyFourKiB)
            return QString::number(quint8(fileBytes(0x3004, 1)[0]));
        if (!info.HasBC0DMark)
            return versionText(bufferByte(0x1F80), bufferByte(0x1F81));
        return NotAvailable;
    }
    if (HasCreatedLine())
        return createdLine.mid(markerEnd(createdLine, QStringLiteral("Version:")), 4);
    return readLegacyVersion();
}

// A "VER" text with a "."; otherwise three digits in the firm-name block ("205" is 2.05).
QString BinFileReader::readLegacyVersion() {
    QByteArray marker = "VER";
    if (length == SixtyFourKiB) {
        if (info.FileClass != 2)
            return NotAvailable;
        marker = "Ver";
    }
    const int position = FindInBuffer(marker);
    const QString text = bufferText(position + 3, position + 8, NoStop);
    if (text.contains(u'.'))
        return trimSpaces(text);
    const QString digits = bufferText(firmNamePos + 48, firmNamePos + 50, '!');
    return trimSpaces(digits.left(1) + u'.' + digits.right(2));
}

QString BinFileReader::readLanguage() {
    if (length == SixtyFourKiB)
        return NotAvailable;
    if (info.FileClass == 2) {
        if (info.HasBC0DMark || info.ImageType <= 3)
            return NotAvailable;
        return LanguageFromCode(QString(latin1Char(bufferByte(0x1F87))));
    }
    QString name;
    if (HasCreatedLine()) {
        name = LanguageFromCode(readLegacyLanguageCode());
    } else {
        const int position = FindInBuffer("English");
        if (position == 0)
            return NotAvailable;
        name = bufferText(position + 8, position + 20, '\0');
    }
    return isSecondLanguage(name) ? QStringLiteral("English/") + name : QStringLiteral("English");
}

// The language code letter of the image's own file name in the "Created:" line: the name's
// fifth-last character (its first when it is shorter).
QString BinFileReader::readLegacyLanguageCode() {
    const qsizetype start = markerEnd(createdLine, QStringLiteral("Filename:"));
    const qsizetype count = std::max<qsizetype>(createdLine.size() - start - 1, 0);
    const QString fileName = createdLine.mid(start, count);
    return fileName.size() < 5 ? fileName.left(1) : fileName.mid(fileName.size() - 5, 1);
}

QString BinFileReader::readModel() {
    if (HasCreatedLine())
        return readModelFromCreatedLine();
    if (length <= SixtyFourKiB)
        return NotAvailable;
    int start = 0;
    if (info.ImageType == 3 || info.ImageType == 7) {
        start = 0x1F89;
    } else if (info.ImageType == 5) {
        bool isNumber = false;
        const double version = QLocale::c().toDouble(info.Version, &isNumber);
        if (!isNumber)
            throw ReadFailure{};
        start = version >= 4.04 ? 0x1F82 : 0x1F89;
    } else {
        return NotAvailable;
    }
    const QString model = bufferText(start, start + 50, '\0');
    return model.isEmpty() ? NotAvailable : model;
}

// The model follows "Model:" in the buffer up to the next "<"; ">" characters are left out.
QString BinFileReader::readModelFromCreatedLine() {
    const int lineStart = firmNamePos + 19;
    const int start = lineStart + int(markerEnd(createdLine, QStringLiteral("Model:")));
    QString model;
    for (int position = start; position < start + 51; ++position) {
        const quint8 byte = bufferByte(position);
        if (byte == '<')
            break;
        if (byte != '>')
            model.append(latin1Char(byte));
    }
    return model;
}

bool openRegularFile(QFile& file) {
    return QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly) &&
           !file.isSequential();
}

} // namespace

bool ReadBinFileInfo(const QString& path, BinFileInfo* info) {
    *info = BinFileInfo();
    QFile file(path);
    if (!openRegularFile(file))
        return false;
    return ReadBinFileInfo(file, path, info);
}

bool ReadBinFileInfo(QIODevice& image, const QString& path, BinFileInfo* info) {
    *info = BinFileInfo();
    if (!image.isOpen() || !image.isReadable() || image.isSequential() ||
        image.size() > LargestImageLength)
        return false;
    try {
        BinFileReader(image, *info).read(path);
        return true;
    } catch (const ReadFailure&) {
        return false;
    }
}

bool GetBinFileInfo(const QString& path) {
    return ReadBinFileInfo(path, &BinInfo);
}

bool GetBinFileInfo(QIODevice& image, const QString& path) {
    return ReadBinFileInfo(image, path, &BinInfo);
}

std::optional<QString> CheckFileFormat(const QString& path) {
    QFile file(path);
    if (!openRegularFile(file))
        return std::nullopt;
    const qint64 length = file.size();
    const qint64 wanted = std::min<qint64>(length, 4);
    const QByteArray head = file.read(wanted);
    if (head.size() != wanted)
        return std::nullopt;
    file.close();
    if (length == SixtyFourKiB)
        return QString();
    const QString signature = SignatureText(head);
    for (const char* entry : SignatureTable) {
        if (signature == QLatin1String(entry))
            return QString();
    }
    return QStringLiteral("Invalid file format.");
}

QString GetFileName(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString GetFolder(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QString FormatSizeText(qint64 bytes) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const qint64 kib = bytes / 1024;
    QString digits = locale.toString(kib);
    if (kib >= 0 && kib < 10)
        digits.prepend(locale.zeroDigit());
    return digits + QStringLiteral("KB");
}
