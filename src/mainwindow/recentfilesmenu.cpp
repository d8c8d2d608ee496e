// SPDX-License-Identifier: MIT
#include "mainwindow/recentfilesmenu.h"

#include <QAction>
#include <QMenu>

RecentFilesMenu::RecentFilesMenu(QMenu* menu)
    : QObject(menu) {
    for (int i = 0; i < RecentFiles::Count; ++i) {
        mnuFileMRF[i] = menu->addAction(QString());
        mnuFileMRF[i]->setObjectName(QStringLiteral("mnuFileMRF%1").arg(i + 1));
        mnuFileMRF[i]->setVisible(false);
        connect(mnuFileMRF[i], &QAction::triggered, this, [this, i] { Q_EMIT chosen(i + 1); });
        m_captions << QString();
    }
    mnuFileLine3 = menu->addSeparator();
    mnuFileLine3->setObjectName(QStringLiteral("mnuFileLine3"));
    mnuFileLine3->setVisible(false);
}

void RecentFilesMenu::load() {
    const QStringList paths = RecentFiles::load();
    bool any = false;
    for (int i = 0; i < RecentFiles::Count; ++i) {
        const QString path = paths.value(i);
        if (path.isEmpty()) {
            m_captions[i].clear();
            mnuFileMRF[i]->setText(QString());
            mnuFileMRF[i]->setVisible(false);
            continue;
        }
        m_captions[i] = RecentFiles::caption(i + 1, path);
        // An "&" in the path would be taken as a shortcut marker: show it as itself.
        QString shown = path;
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        mnuFileMRF[i]->setText(RecentFiles::caption(i + 1, shown));
        mnuFileMRF[i]->setVisible(true);
        any = true;
    }
    mnuFileLine3->setVisible(any);
}

void RecentFilesMenu::add(const QString& path) {
    RecentFiles::store(RecentFiles::added(RecentFiles::load(), path, RecentFiles::fileExists));
    load();
}

QString RecentFilesMenu::path(int index) const {
    return RecentFiles::pathOfCaption(m_captions.value(index - 1));
}
