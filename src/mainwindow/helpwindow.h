// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QTextBrowser;
class QUrl;

// The program's help: the HTML file "Kestrova.hlp" shown in a window of its own.
namespace Help {

inline constexpr auto FileName = "Kestrova.hlp";

// The help window's title: "Kestrova Help", or "Kestrova (OEM) Help" in the OEM edition.
QString WindowTitle();

// The folders searched for the help file, in order: the program folder, then the folder of
// the executable when it is a portable copy (outside /usr), then the installed data folder
// (<prefix>/share/kestrova beside <prefix>/bin). No folder is listed twice.
QStringList Folders();

// The help file in folder: an ordinary file whose name is "Kestrova.hlp" in any letter case
// ("KESTROVA.HLP" too). Empty when there is none. The exact spelling wins over the others.
QString FindInFolder(const QString& folder);

// The help file in the first of Folders() that holds one; empty when none does.
QString FilePath();

// No help file is larger; a bigger one is cut, so a wrong file cannot exhaust memory.
inline constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

} // namespace Help

// The help window: a non-modal top-level window showing the help file. Links within the file
// scroll to their section; web and mail links open in the desktop's programs.
class frmHelp : public QWidget {
    Q_OBJECT

public:
    explicit frmHelp(QWidget* parent = nullptr);

    // Shows the file's contents; false (and a line saying so) when it cannot be read.
    bool load(const QString& path);
    QString source() const { return loadedPath; }
    QTextBrowser* browser() const { return txtHelp; }

private:
    void followLink(const QUrl& url);

    QTextBrowser* txtHelp;
    QString loadedPath;
};
