// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>

// Private-profile access to one INI file: "[Section]" lines open sections, "Key=Value" lines
// hold values. Section and key names match regardless of letter case.
//
// QSettings is not used: on Linux it matches names case-sensitively, sorts keys, drops
// comments and escapes values, so a hand-edited file would not survive a write. This reader
// and writer keep every line with its original text; a write changes one value in place or
// appends a new key at the end of its section (a new section at the end of the file), and
// replaces the file atomically so a crash or a full disk never leaves it truncated. Each
// write holds the file's lock (LockedFile) from its read to the replacement, so writes of
// several processes at once never lose one another's changes.
namespace IniFile {

// The value of key in section, cut to its first 254 characters; empty when the file, the
// section or the key is missing, or the file cannot be read. Never fails. Reads the file
// on every call (nothing is cached).
QString read(const QString& path, const QString& section, const QString& key);

// Every key of section with a value, in one read of the file: names in lower case, values as
// read() gives them. Empty when the file or the section is missing.
QHash<QString, QString> readSection(const QString& path, const QString& section);

// Stores value under key in section, creating the file, section or key when needed.
// Returns false when the file could not be written (its folder or the file itself is
// read-only, the disk is full); the old file then stays whole, permissions included. A write
// that would leave every byte as it is does not replace the file.
bool write(const QString& path, const QString& section, const QString& key, const QString& value);

} // namespace IniFile
