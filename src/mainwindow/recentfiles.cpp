// SPDX-License-Identifier: MIT
#include "mainwindow/recentfiles.h"

#include "settings/settingsstore.h"

#include <QFileInfo>

namespace RecentFiles {

// Keeps the recent-file list as plain text entries in the settings file. load reads it, added
// works out the new order without touching the settings, and store writes a list back. caption and
// pathOfCaption are a pair and must change together.
QStringList load() {
    QStringList paths;
    for (int i = 1; i <= Count; ++i)
        paths << ReadIni(Settings::LastOpenFileSection, Settings::recentFileKey(i));
    return paths;
}

void store(const QStringList& paths) {
    // value() gives an empty string past the end, so a short list blanks the remaining keys.
    for (int i = 1; i <= Count; ++i)
        WriteIni(Settings::LastOpenFileSection, Settings::recentFileKey(i), paths.value(i - 1));
}

QStringList added(const QStringList& old, const QString& path,
                  const std::function<bool(const QString&)>& exists) {
    QStringList list = old;
    while (list.size() < Count)
        list << QString();
    int k = -1;
    for (int i = 0; i < Count; ++i) {
        if (list[i].toUpper() == path.toUpper())
            k = i;
    }
    // With A, B, C, D stored, a new E gives E, A, B, C. Whether E exists is not asked.
    if (k < 0) {
        list.prepend(path);
    } else if (exists(path)) {
        if (k == 0)
            return list.mid(0, Count); // already on top: nothing changes
        list.removeAt(k);
        list.prepend(path);
    } else {
        // If B is gone, A, B, C, D becomes A, C, D and a free place.
        list.removeAt(k);
        list << QString();
    }
    return list.mid(0, Count);
}

bool fileExists(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile();
}

QString caption(int index, const QString& path) {
    return QLatin1Char('&') + QString::number(index) + QLatin1Char(' ') + path;
}

QString pathOfCaption(const QString& caption) {
    // Drops "&", one digit and the space, which fits as long as the index has a single digit.
    return caption.mid(3);
}

} // namespace RecentFiles
