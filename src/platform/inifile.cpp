// SPDX-License-Identifier: MIT
#include "platform/inifile.h"

#include "platform/lockedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>
#include <vector>

namespace {

constexpr int MaxValueLength = 254;
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

// One line of the file: its text without the line ending, and the ending itself ("\r\n",
// "\n", "\r" or nothing for a last line without one). Untouched lines are written back
// exactly as they were read.
struct Line {
    QByteArray text;
    QByteArray ending;
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;
    int valueStart = 0; // byte offset just after "=" for a key line
};

std::vector<Line> splitLines(const QByteArray& data) {
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = start;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < data.size() && data[next] == '\r')
            ++next;
        if (next < data.size() && data[next] == '\n' && (next == end || data[end] == '\r'))
            ++next;
        lines.push_back({data.mid(start, end - start), data.mid(end, next - end)});
        start = next;
    }
    return lines;
}

// The text of part of a line. QString::fromUtf8 drops a byte order mark at the start (and
// only one of several), which inside a line is part of a name or value (the file's own mark
// is taken off line 1 before): every mark is kept as the character it encodes.
QString decoded(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

ParsedLine parseLine(const QByteArray& raw) {
    ParsedLine parsed;
    const QString text = decoded(raw);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
        trimmed.startsWith(QLatin1Char('#')))
        return parsed;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        parsed.kind = LineKind::Section;
        parsed.name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
        return parsed;
    }
    const qsizetype equals = raw.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = decoded(raw.left(equals)).trimmed();
    parsed.valueStart = int(equals + 1);
    return parsed;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key lives: the section header line (when the section exists), the key's own line
// (when the key exists), and the last key line of the section.
struct Location {
    std::optional<size_t> section;
    std::optional<size_t> key;
    std::optional<size_t> lastKey;
};

Location locate(const std::vector<Line>& lines, const QString& section, const QString& key) {
    Location where;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        QByteArray text = lines[i].text;
        if (i == 0 && text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        const ParsedLine parsed = parseLine(text);
        if (parsed.kind == LineKind::Section) {
            if (where.section) // only the first section of that name counts
                break;
            inSection = sameName(parsed.name, section);
            if (inSection)
                where.section = i;
        } else if (inSection && parsed.kind == LineKind::Key) {
            where.lastKey = i;
            if (!where.key && sameName(parsed.name, key))
                where.key = i;
        }
    }
    return where;
}

std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

QString cutValue(const QString& value) {
    if (value.size() <= MaxValueLength)
        return value;
    qsizetype length = MaxValueLength;
    if (value.at(length - 1).isHighSurrogate())
        --length; // never split a character in two
    return value.left(length);
}

// A name or value that the line layout cannot hold: it would be read back as something
// else, or split into lines that other code would take for sections and keys.
bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
           text.contains(QChar(0));
}

bool storable(const QString& section, const QString& key, const QString& value) {
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    if (section.contains(QLatin1Char(']')) || key.trimmed().isEmpty())
        return false;
    const QString trimmedKey = key.trimmed();
    return !trimmedKey.contains(QLatin1Char('=')) && !trimmedKey.startsWith(QLatin1Char('[')) &&
           !trimmedKey.startsWith(QLatin1Char(';')) && !trimmedKey.startsWith(QLatin1Char('#'));
}

bool isQuoted(const QString& text) {
    return text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'));
}

// Blanks around a value are not part of it when it is read, and a value in double quotes is
// read without them. A value that would lose something that way is written in quotes, so
// every value reads back as it was written (a folder name may well end in a blank).
QByteArray storedForm(const QString& value) {
    if (value.trimmed() != value || isQuoted(value))
        return '"' + value.toUtf8() + '"';
    return value.toUtf8();
}

QString unquoted(const QString& text) {
    return isQuoted(text) ? text.mid(1, text.size() - 2) : text;
}

void insertLine(std::vector<Line>& lines, size_t position, const QByteArray& text) {
    if (position > 0 && lines[position - 1].ending.isEmpty())
        lines[position - 1].ending = LineEnd;
    lines.insert(lines.begin() + qsizetype(position), Line{text, LineEnd});
}

void applyWrite(std::vector<Line>& lines, const QString& section, const QString& key,
                const QString& value) {
    const QByteArray stored = storedForm(value);
    const QByteArray keyLine = key.trimmed().toUtf8() + '=' + stored;
    const Location where = locate(lines, section, key);
    if (where.key) {
        Line& line = lines[*where.key];
        line.text = line.text.left(parseLine(line.text).valueStart) + stored;
        return;
    }
    if (where.section) {
        insertLine(lines, (where.lastKey ? *where.lastKey : *where.section) + 1, keyLine);
        return;
    }
    insertLine(lines, lines.size(), '[' + section.trimmed().toUtf8() + ']');
    insertLine(lines, lines.size(), keyLine);
}

QByteArray joinLines(const std::vector<Line>& lines) {
    QByteArray data;
    for (const Line& line : lines)
        data += line.text + line.ending;
    return data;
}

} // namespace

namespace IniFile {

QString read(const QString& path, const QString& section, const QString& key) {
    const std::optional<QByteArray> data = readAll(path);
    if (!data)
        return QString();
    const std::vector<Line> lines = splitLines(*data);
    const Location where = locate(lines, section.trimmed(), key.trimmed());
    if (!where.key)
        return QString();
    const Line& line = lines[*where.key];
    const QByteArray raw = line.text.mid(parseLine(line.text).valueStart);
    return cutValue(unquoted(decoded(raw).trimmed()));
}

QHash<QString, QString> readSection(const QString& path, const QString& section) {
    QHash<QString, QString> values;
    const std::optional<QByteArray> data = readAll(path);
    if (!data)
        return values;
    const std::vector<Line> lines = splitLines(*data);
    const QString wanted = section.trimmed();
    bool inSection = false;
    bool seen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        QByteArray text = lines[i].text;
        if (i == 0 && text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        const ParsedLine parsed = parseLine(text);
        if (parsed.kind == LineKind::Section) {
            if (seen) // only the first section of that name counts
                break;
            inSection = sameName(parsed.name, wanted);
            seen = inSection;
        } else if (inSection && parsed.kind == LineKind::Key) {
            const QString key = parsed.name.toLower();
            if (values.contains(key))
                continue; // the first line of a key counts, as for read()
            const QString value =
                cutValue(unquoted(decoded(text.mid(parsed.valueStart)).trimmed()));
            if (!value.isEmpty())
                values.insert(key, value);
        }
    }
    return values;
}

bool write(const QString& path, const QString& section, const QString& key, const QString& value) {
    if (!storable(section, key, value))
        return false;
    // A settings file that is a symbolic link is replaced where the link points, so the link
    // stays.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    // Held from the read to the replacement, so that no other process's change made in
    // between is lost.
    LockedFile file(target, LockedFile::Missing::Create);
    if (!file.isOpen())
        return false;
    QByteArray data;
    if (!file.readAll(data)) {
        file.discardCreated();
        return false; // never replace a file whose contents could not be read
    }
    std::vector<Line> lines = splitLines(data);
    applyWrite(lines, section.trimmed(), key.trimmed(), value);
    const QByteArray changed = joinLines(lines);
    // A value stored already, exactly as it would be written: the file stays as it is, with
    // no replacement and no wait for the disk.
    if (changed == data)
        return true;
    if (!SafeFile::replace(target, changed, file.descriptor())) {
        file.discardCreated();
        return false;
    }
    return true;
}

} // namespace IniFile
