// SPDX-License-Identifier: MIT
#pragma once

#include "mainwindow/recentfiles.h"

#include <QObject>
#include <QStringList>

class QAction;
class QMenu;

// The recent-file entries of the File menu (mnuFileMRF1 to mnuFileMRF4, each "&1 /path") and
// the separator after them (mnuFileLine3, shown while any entry is), kept in the settings
// file's list.
class RecentFilesMenu : public QObject {
    Q_OBJECT

public:
    // Adds the entries and the separator at the end of `menu`.
    explicit RecentFilesMenu(QMenu* menu);

    // Shows the stored list.
    void load();
    // Puts `path` at the top of the stored list (as RecentFiles::added() says) and shows it.
    void add(const QString& path);
    // The path of entry `index` (1 to 4) as its caption holds it; empty for a free place.
    QString path(int index) const;

Q_SIGNALS:
    // The operator chose entry `index` (1 to 4).
    void chosen(int index);

private:
    QAction* mnuFileMRF[RecentFiles::Count];
    QAction* mnuFileLine3;
    QStringList m_captions;
};
