// SPDX-License-Identifier: MIT
#include "engine/flashmessages.h"

#include <QLocale>

namespace FlashMessages {

namespace {

// Builds the byte messages for the unit, examines the chunks it sends back and formats signatures
// and times as text. The functions keep no state: block addresses and the order of messages are up
// to the caller. Commands and block messages start with FF AA, the same pair that markerIndex
// looks for in received data.
QByteArray bytes(std::initializer_list<quint8> values) {
    QByteArray out;
    out.reserve(int(values.size()));
    for (quint8 v : values)
        out.append(char(v));
    return out;
}

QByteArray command(quint8 code) {
    // The last byte is the complement of the code: 0x21 gives FF AA 21 DE. The cast is needed
    // because ~ yields an int.
    return bytes({0xFF, 0xAA, code, quint8(~code)});
}

QByteArray preamble() {
    QByteArray out = bytes({0xFF, 0xCC, 0x11, 0xFE, 0x06, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01});
    out.append(10, '\0');
    out.append(char(0xFF));
    return out;
}

quint8 byteAt(QByteArrayView data, qsizetype index) {
    return quint8(data.at(index));
}

} // namespace

QByteArray fixedMessage(int code) {
    switch (code) {
    case REQ_BAUD_57600:
    case REQ_REBOOT:
    case REQ_MODE_UPLOAD:
    case REQ_MODE_DOWNLOAD:
    case REQ_IDENTIFY:
    case REQ_BAUD_115200:
        return command(quint8(code));
    case REQ_POLL:
        // Does not follow the complement rule of command(), so it is spelled out.
        return bytes({0xFF, 0xAA, 0x00, 0x61});
    case REQ_PREAMBLE:
        return preamble();
    default:
        // A code not listed gives an empty array, which callers can tell from a message.
        return {};
    }
}

QByteArray uploadRequest(quint8 low, quint8 high) {
    // The sum keeps its low eight bits: low 0xFF and high 0x01 add 0x100, leaving REQ_BLOCK
    // itself.
    return bytes({0xFF, 0xAA, REQ_BLOCK, low, high, quint8(REQ_BLOCK + low + high)});
}

QByteArray downloadBlock(quint8 low, quint8 high, const QByteArray& data) {
    constexpr int HeaderLength = 5;
    QByteArray out;
    out.reserve(HeaderLength + BlockSize + 1);
    out.append(bytes({0xFF, 0xAA, REQ_BLOCK, low, high}));
    const qsizetype taken = qMin<qsizetype>(data.size(), BlockSize);
    out.append(data.constData(), taken);
    out.append(BlockSize - taken, '\0');
    quint8 sum = quint8(REQ_BLOCK + low + high);
    const char* block = out.constData() + HeaderLength;
    for (int i = 0; i < BlockSize; ++i)
        sum = quint8(sum + quint8(block[i]));
    out.append(char(sum));
    return out;
}

void patchSizeTag(QByteArray& block, const QString& sizeTag) {
    // Characters 13-14, 15-16, 17-18 and 19-20 of the tag are the four bytes.
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = sizeTag.mid(12 + 2 * i, 2).toInt(&ok, 16);
        // A pair that is missing or not hexadecimal becomes 0. The block must hold at least eight
        // bytes, as bytes 4 to 7 are overwritten.
        block[4 + i] = char(ok ? value : 0);
    }
}

QByteArray serialAreaBlock() {
    QByteArray out(8, char(0xFF));
    out.append("SNUM00?");
    // Appended separately, since appending the literal stops before its terminating zero. The
    // parts add up to 8 + 7 + 1 + 240 = 256 bytes.
    out.append('\0');
    out.append(240, char(0xFF));
    return out;
}

int markerIndex(QByteArrayView chunk) {
    for (qsizetype i = 0; i + 1 < chunk.size(); ++i) {
        if (byteAt(chunk, i) == 0xFF && byteAt(chunk, i + 1) == 0xAA)
            return int(i);
    }
    return -1;
}

int markerCount(QByteArrayView chunk) {
    int count = 0;
    for (qsizetype i = 0; i + 1 < chunk.size(); ++i) {
        if (byteAt(chunk, i) == 0xFF && byteAt(chunk, i + 1) == 0xAA)
            ++count;
    }
    return count;
}

int requestCode(QByteArrayView chunk) {
    const int i = markerIndex(chunk);
    if (i < 0 || i + 2 >= chunk.size())
        return -1;
    return byteAt(chunk, i + 2);
}

bool isPreambleAnswer(QByteArrayView chunk) {
    return chunk.size() >= 6 && byteAt(chunk, 0) == 0x00 && byteAt(chunk, 1) == 0x10 &&
           byteAt(chunk, 4) == 0x00 && byteAt(chunk, 5) == 0x01;
}

int unitIdOf(QByteArrayView chunk) {
    if (chunk.size() < 3)
        return 0;
    const int id = byteAt(chunk, 2);
    return (id == 123 || id == 34 || id == 73) ? id : 0;
}

QString signatureText(const QByteArray& bytes) {
    QByteArray head = bytes.left(4);
    head.append(4 - head.size(), '\0'); // a file shorter than four bytes reads as 00 beyond
    return QString::fromLatin1(head.toHex().toUpper());
}

QString clockText(const QDateTime& when) {
    return QLocale(QLocale::English)
        .toString(when, QStringLiteral("dddd, MM/dd/yyyy, hh:mm:ss AP"));
}

QString elapsedText(qint64 milliseconds) {
    // Part seconds are dropped and negative times count as 0. Minutes wrap at the hour: 3725000 ms
    // is 62 minutes 5 seconds and reads "02:05".
    const qint64 seconds = qMax<qint64>(0, milliseconds / 1000);
    const int minutes = int((seconds / 60) % 60);
    const int rest = int(seconds % 60);
    return QStringLiteral("%1:%2")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

} // namespace FlashMessages
