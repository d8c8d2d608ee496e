// SPDX-License-Identifier: MIT
#include "mainwindow/helpwindow.h"

#include "platform/apppaths.h"
#include "widgets/documentview.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace Help {

// Finds the HTML help file on disk and shows it in a window built around a text browser. FilePath
// walks Folders in order and returns the first hit of FindInFolder, so an empty result means that
// no folder holds the file. The window does not search by itself: it is given a path through load,
// and from then on followLink decides what a click on a link does.
QString WindowTitle() {
#if defined(KESTROVA_OEM) && KESTROVA_OEM
    return QStringLiteral("Kestrova (OEM) Help");
#else
    return QStringLiteral("Kestrova Help");
#endif
}

QStringList Folders() {
    QStringList folders{AppPaths::programFolder()};
    const QString exe = AppPaths::appExePath();
    if (!exe.isEmpty()) {
        const QString exeFolder = QFileInfo(exe).absolutePath();
        // For /usr/bin/kestrova the executable's folder is skipped and just /usr/share/kestrova is
        // added; for /opt/k/bin/kestrova both /opt/k/bin and /opt/k/share/kestrova are.
        if (!exeFolder.startsWith(QLatin1String("/usr/")))
            folders << exeFolder;
        folders << QDir::cleanPath(exeFolder + QStringLiteral("/../share/kestrova"));
    }
    // In a portable copy the program folder can be the executable's folder too. Duplicates are
    // found by comparing text, which is why the ".." above is resolved first.
    folders.removeDuplicates();
    return folders;
}

QString FindInFolder(const QString& folder) {
    if (folder.isEmpty())
        return {};
    const QString exact = QDir(folder).filePath(QLatin1String(FileName));
    if (QFileInfo(exact).isFile())
        return exact;
    const QString wanted = QString::fromLatin1(FileName).toLower();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().toLower() == wanted)
            return entry.filePath();
    }
    return {};
}

QString FilePath() {
    for (const QString& folder : Folders()) {
        const QString found = FindInFolder(folder);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

} // namespace Help

frmHelp::frmHelp(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , txtHelp(new DocumentView(this)) {
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(Help::WindowTitle());
    txtHelp->setObjectName(QStringLiteral("txtHelp"));
    txtHelp->setAccessibleName(Help::WindowTitle());
    txtHelp->setOpenLinks(false);
    connect(txtHelp, &QTextBrowser::anchorClicked, this, &frmHelp::followLink);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(txtHelp);
    // Escape and Ctrl+W close the window, as in other viewers.
    auto* closeAction = new QAction(this);
    closeAction->setObjectName(QStringLiteral("actClose"));
    closeAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
    // About 36 by 30 lines of text, but never larger than the screen allows.
    const int line = fontMetrics().height();
    QSize size(line * 36, line * 30);
    if (const QScreen* shown = screen())
        size = size.boundedTo(shown->availableGeometry().size() * 9 / 10);
    resize(size);
}

bool frmHelp::load(const QString& path) {
    // Stored before the file is opened, so source() names the requested file even when load fails.
    loadedPath = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        txtHelp->setPlainText(QStringLiteral("The help file cannot be read: ") + path +
                              QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
        return false;
    }
    const QByteArray text = file.read(Help::MaxFileSize);
    // Relative names in the page, such as images, are looked up in the help file's own folder. The
    // path is set before the page so that it already applies when the page is laid out.
    txtHelp->setSearchPaths({QFileInfo(path).absolutePath()});
    txtHelp->setHtml(QString::fromUtf8(text));
    return true;
}

void frmHelp::followLink(const QUrl& url) {
    // "#usage" has neither scheme nor path and scrolls. A link such as "other.html#usage" has a
    // path but no scheme, so it passes both tests and nothing happens.
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
        txtHelp->scrollToAnchor(url.fragment());
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}
