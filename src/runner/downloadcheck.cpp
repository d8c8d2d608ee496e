// SPDX-License-Identifier: MIT
#include "runner/downloadcheck.h"

#include "engine/imagecheck.h"
#include "imageinfo/binfileinfo.h"

#include <QFile>

namespace DownloadCheck {

Refusal check(const QString& path, Scope scope) {
    // Before anything here opens the file: a FIFO would block.
    const QString notRegular = ImageCheck::downloadRefusal(path);
    if (!notRegular.isEmpty())
        return Refusal{Check::NotRegular, notRegular};
    if (scope != Scope::Engine) {
        const std::optional<QString> format = CheckFileFormat(path);
        if (format && !format->isEmpty())
            return Refusal{Check::Format, *format};
        BinFileInfo info;
        if (!ReadBinFileInfo(path, &info))
            return Refusal{Check::Summary, QStringLiteral("File is not supported.")};
    }
    if (scope != Scope::Window) {
        QFile image;
        const ImageCheck::Prepared prepared = ImageCheck::prepareDownload(path, image);
        if (!prepared.error.isEmpty())
            return Refusal{Check::Engine, prepared.error};
    }
    return Refusal();
}

} // namespace DownloadCheck
