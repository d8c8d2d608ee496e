// SPDX-License-Identifier: MIT
// Feeds arbitrary settings files and writes to the INI reader and writer, on a real file in
// memory-backed storage. Invariants: a write that succeeds reads back as the value (cut to
// the readable length), leaves every other key of the section as it was, and changes bytes
// of at most one line of the old file (everything else is inserted whole lines); a write
// that fails leaves the file byte for byte as it was.
//
// Input layout: the old file, then the section, the key and the value, separated by NUL
// bytes (missing parts are empty).
#include "fuzzsupport.h"
#include "platform/inifile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QString& filePath() {
    static QTemporaryDir folder(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                    ? QStringLiteral("/dev/shm/kestrova-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/kestrova-fuzz-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("fuzz.ini"));
    return path;
}

QString readable(const QString& value) {
    if (value.size() <= 254)
        return value;
    return value.left(value.at(253).isHighSurrogate() ? 253 : 254);
}

bool isAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

bool hasLineBreak(const QByteArray& bytes) {
    return bytes.contains('\n') || bytes.contains('\r');
}

// The bytes of the old file that the new one replaced lie within one line.
bool changesAtMostOneLine(const QByteArray& before, const QByteArray& after) {
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return !hasLineBreak(before.mid(prefix, before.size() - prefix - suffix));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    const QByteArray old = parts.value(0);
    const QString section = QString::fromUtf8(parts.value(1));
    const QString key = QString::fromUtf8(parts.value(2));
    const QString value = QString::fromUtf8(parts.value(3));
    const QString& path = filePath();
    if (!putFile(path, old))
        return 0;

    const QHash<QString, QString> othersBefore = IniFile::readSection(path, section);
    const bool written = IniFile::write(path, section, key, value);
    const QByteArray now = fileContents(path);
    if (!written) {
        check(now == old);
        return 0;
    }
    check(IniFile::read(path, section, key) == readable(value));
    check(changesAtMostOneLine(old, now));
    if (isAscii(key)) {
        QHash<QString, QString> othersAfter = IniFile::readSection(path, section);
        QHash<QString, QString> expected = othersBefore;
        expected.remove(key.trimmed().toLower());
        othersAfter.remove(key.trimmed().toLower());
        check(othersAfter == expected);
    }
    return 0;
}
