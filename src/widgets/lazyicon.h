// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>

// An icon made of image files, one for each size, that reads none of them until a pixmap or
// a drawing is first asked of it; then it reads them all and gives the pictures of an icon
// that QIcon::addFile() was given the same files and sizes. Its sizes are known without
// reading (a file that is not there is left out, as addFile() leaves it out): a program's
// icon set costs nothing before the desktop or a widget needs a picture of it.
namespace LazyIcon {

struct File {
    QSize size;
    QString path;
};

QIcon fromFiles(const QList<File>& files);

} // namespace LazyIcon
