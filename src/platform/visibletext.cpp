// SPDX-License-Identifier: MIT
#include "platform/visibletext.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace VisibleText {

namespace {

// The lone UTF-16 halves that stand for a byte of an undecodable name.
constexpr char16_t FirstByteHalf = 0xDC80;
// A kept byte is 0xDC00 plus its value. Bytes below 80 are valid UTF-8 by themselves, so the range
// starts at 80 and ends at FF.
constexpr char16_t LastByteHalf = 0xDCFF;

bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendHex(QString& out, char prefix, uint value, int digits) {
    out += QLatin1Char('\\');
    out += QLatin1Char(prefix);
    out += QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
}

void appendEscape(QString& out, char16_t unit) {
    switch (unit) {
    case u'\t':
        out += QLatin1String("\\t");
        return;
    case u'\n':
        out += QLatin1String("\\n");
        return;
    case u'\r':
        out += QLatin1String("\\r");
        return;
    default:
        break;
    }
    if (unit < 0x80)
        appendHex(out, 'x', unit, 2);
    else if (unit >= FirstByteHalf && unit <= LastByteHalf)
        appendHex(out, 'x', unit - 0xDC00, 2);
    else
        appendHex(out, 'u', unit, 4);
}

// The length of the valid UTF-8 sequence at `at`, 0 when the byte there starts none.
int sequenceLength(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80;  // the range of the second byte, which rules out overlong forms,
    uchar high = 0xBF; // surrogates and code points above U+10FFFF
    // C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF, so both
    // end in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end when a name stops
    // inside a sequence.
    if (at + length > bytes.size())
        return 0;
    // ED B2 80 would decode to U+DC80, the half that stands for byte 80. B2 is above the 9F limit
    // after ED, so the three bytes are kept one by one instead.
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// The current folder as the system names it; empty when it cannot be told.
QByteArray currentFolder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only a buffer that is too small is worth another try. It doubles from 4096 bytes, and 1
        // MiB is the last size tried.
        if (errno != ERANGE || buffer.size() >= (size_t(1) << 20))
            return QByteArray();
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

} // namespace

bool isEscaped(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    if (c == 0x2028 || c == 0x2029)
        return true;
    if (c >= 0xD800 && c <= 0xDFFF) // only a lone half reaches this
        return true;
    return isBidiControl(c);
}

QString escaped(QStringView text, LineBreaks lineBreaks, Backslashes backslashes) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A complete pair is copied unexamined, since every range in isEscaped() lies below
            // U+10000. Taken singly, its halves would be escaped as lone ones.
            out += text.mid(i, 2);
            ++i;
            continue;
        }
        // Handled apart because isEscaped() is false for a backslash.
        if (unit == u'\\') {
            out +=
                backslashes == Backslashes::Doubled ? QLatin1String("\\\\") : QLatin1String("\\");
            continue;
        }
        // Has to come before the isEscaped() test, which would turn the break into \r or \n. LF CR
        // counts as two breaks and gives two blanks.
        if (lineBreaks == LineBreaks::Blank && (unit == u'\r' || unit == u'\n')) {
            out += QLatin1Char(' ');
            // CR LF is one line break, so one blank.
            if (unit == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (isEscaped(unit))
            appendEscape(out, unit);
        else
            out += QChar(unit);
    }
    return out;
}

// Each pass takes a run of valid sequences and then at most one bad byte, so it always moves on.
// 61 E9 62 gives a, U+DCE9, b.
QString decodeName(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype valid = at;
        int length = 0;
        while (valid < bytes.size() && (length = sequenceLength(bytes, valid)) > 0)
            valid += length;
        if (valid > at)
            text += QString::fromUtf8(bytes.constData() + at, valid - at);
        if (valid < bytes.size()) {
            // Only one byte is taken, and decoding starts afresh at the next. A name ending in the
            // cut sequence E2 82 gives U+DCE2 and U+DC82.
            text += QChar(char16_t(0xDC00 + uchar(bytes.at(valid))));
            ++valid;
        }
        at = valid;
    }
    return text;
}

QStringList decodeArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i)
        arguments << decodeName(QByteArray(argv[i]));
    return arguments;
}

bool holdsUndecodedBytes(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // The low half of a real pair can fall in the byte range: U+1F480 is D83D DC80. Skipping
        // pairs keeps such a name from being reported as undecodable.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (unit >= FirstByteHalf && unit <= LastByteHalf)
            return true;
    }
    return false;
}

QString undecodableNameError(const QString& role, const QString& name) {
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    if (holdsUndecodedBytes(name))
        return QStringLiteral("the %1 name %2 is not valid UTF-8; rename the file to a name in "
                              "UTF-8.")
            .arg(role, quoted);
    // An absolute path does not depend on the current folder, so that is looked up for relative
    // names only.
    if (name.startsWith(QLatin1Char('/')))
        return QString();
    // When the folder cannot be told this is empty, holds no undecoded byte, and no error is
    // reported.
    const QByteArray folder = currentFolder();
    if (!holdsUndecodedBytes(decodeName(folder)))
        return QString();
    // arg() with several arguments replaces them in one pass, so a %2 inside a folder or file name
    // stays as it is.
    return QStringLiteral("the current folder \"%1\" is not valid UTF-8, so the %2 name %3 "
                          "cannot be opened; rename the folder to a name in UTF-8.")
        .arg(decodeName(folder), role, quoted);
}

} // namespace VisibleText
