// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <functional>

// The list of the four most recently used files, key "1" (most recent) to "4" of section
// LastOpenFile. An empty entry is a free place.
namespace RecentFiles {

constexpr int Count = 4;

// The four stored paths, index 0 for key "1".
QStringList load();
void store(const QStringList& paths);

// The list after an operation on `path`: a new path goes to the top (the last entry drops
// out); a listed path (matched ignoring case, the last match counts) moves to the top when
// the file exists and is removed, closing the gap, when it does not. `old` has four entries.
QStringList added(const QStringList& old, const QString& path,
                  const std::function<bool(const QString&)>& exists);

// True for an ordinary file that exists.
bool fileExists(const QString& path);

// The menu caption of entry `index` (1 to 4) for `path`: "&2 /images/a.bin".
QString caption(int index, const QString& path);
// The path a caption stands for: the caption without its first three characters.
QString pathOfCaption(const QString& caption);

} // namespace RecentFiles
