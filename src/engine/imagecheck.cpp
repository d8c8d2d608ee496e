// SPDX-License-Identifier: MIT
#include "engine/imagecheck.h"

#include "engine/flashmessages.h"

#include <QFileInfo>

#include <cerrno>

namespace ImageCheck {

namespace {

// Settles before the serial port is touched whether a run's file can be used and how many blocks
// the run moves. Classification goes by length first, then by the first four bytes, and last by
// patterns at fixed offsets. A Download's file is opened, classified, held against the sizes its
// kind allows and left open for sending; an Upload only gets its temporary file. The first failure
// ends the preparation, and its text travels back in the result.
bool bytesAt(const QByteArray& head, qsizetype offset, const char* hexText) {
    const QByteArray wanted = QByteArray::fromHex(hexText);
    QByteArray found = head.mid(offset, wanted.size());
    // Padding makes bytes past the end of the head compare as 00: a head that ends before the
    // offset gives four zero bytes, which match none of the patterns used here.
    found.append(wanted.size() - found.size(), '\0');
    return found == wanted;
}

quint8 byteAt(const QByteArray& head, qsizetype offset) {
    return offset < head.size() ? quint8(head.at(offset)) : 0;
}

// These kinds carry their length in a tag that is patched into the first block, so their size is
// not tied to a fixed list.
bool isTaggedKind(int kind) {
    return kind == 4 || kind == 343;
}

QString sizeTag(qint64 length) {
    return QStringLiteral("FilesizeHex=") +
           QStringLiteral("%1").arg(length, 8, 16, QLatin1Char('0')).toUpper();
}

// The checks are independent and a later match overwrites an earlier one: 02009E02 at 0x10000
// together with C0DE0001 at 0x3000 ends as family 1, kind 2. Only the checks at 0x10000 set the
// family, so a signature alone leaves it 0.
void classifyUntagged(const QByteArray& head, FlashImageInfo& image) {
    if (bytesAt(head, 0x10000, "02009E02")) {
        image.Family = 1;
        image.Kind = 1;
    }
    if (bytesAt(head, 0x10000, "C0DE0002"))
        image.Family = 2;
    if (bytesAt(head, 0, "BC0DE122")) {
        image.Signature = QStringLiteral("BC0DE122");
        image.Kind = 3;
        image.VersionByte = byteAt(head, 0x11F81);
    }
    if (bytesAt(head, 0x3000, "C0DE0001")) {
        image.Signature = QStringLiteral("C0DE0001");
        image.Kind = 2;
    }
    if (bytesAt(head, 0x3000, "BC0DE118")) {
        image.Signature = QStringLiteral("BC0DE118");
        image.Kind = 2;
    }
}

// A FIFO, a device node or a socket: opening one can block for ever (a FIFO without a
// writer), and what it yields is no image. Folders keep the texts their open or removal gives.
bool isSpecialFile(const QFileInfo& info) {
    // A link whose target is missing does not count as existing, so it is not special.
    return info.exists() && !info.isFile() && !info.isDir();
}

const QString NotRegular = QStringLiteral("Not a regular file");

} // namespace

FlashImageInfo classify(const QByteArray& head, qint64 length) {
    FlashImageInfo image;
    // Up to this length the head is never looked at. An empty file also becomes family 1, kind 1,
    // and is turned down later by its size.
    if (length <= 65536) {
        image.Family = 1;
        image.Kind = 1;
        return image;
    }
    const QString signature = FlashMessages::signatureText(head.left(4));
    if (signature == QLatin1String("C0DE0149") || signature == QLatin1String("BC0DE149"))
        image.Kind = 4;
    else if (signature == QLatin1String("C0DE0157") || signature == QLatin1String("BC0DE157"))
        image.Kind = 343;
    if (isTaggedKind(image.Kind)) {
        image.Family = 2;
        image.Signature = signature;
        image.SizeTag = sizeTag(length);
        return image;
    }
    classifyUntagged(head, image);
    return image;
}

FlashImageInfo identifyImage(const QString& path) {
    QFile file(path);
    const qint64 length = QFileInfo(path).size();
    QByteArray head;
    // The regular-file test comes before the open, which could block on a FIFO. If the open fails,
    // the head stays empty and reads as zeros.
    if (length > 65536 && QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
        head = file.read(HeadLength);
    return classify(head, length);
}

bool isAcceptedSize(qint64 length) {
    return length == 0x10000 || length == 0x40000 || length == 0x80000 || length == 0x100000;
}

Prepared prepareUpload(const QString& path, qint16 uploadBlock, UploadFile& file) {
    Prepared result;
    if (uploadBlock < 0) {
        result.error = QStringLiteral("Error: Invalid block count.");
        return result;
    }
    if (uploadBlock == 0)
        return result;
    result.totalBlock = uploadBlock;
    const QFileInfo info(path);
    if (isSpecialFile(info)) {
        result.fileError = NotRegular;
        result.error = QStringLiteral("Error: ") + path + QStringLiteral(" cannot be created (") +
                       NotRegular + QStringLiteral(").");
        return result;
    }
    const bool exists = info.exists() || info.isSymLink();
    if (info.isDir()) {
        // A folder can never be replaced by the uploaded file.
        result.fileError = qt_error_string(EISDIR);
        result.error = QStringLiteral("Error: ") + path + QStringLiteral(" cannot be deleted (") +
                       result.fileError + QStringLiteral(").");
        return result;
    }
    QString failure;
    if (!file.open(path, &failure)) {
        result.fileError = failure;
        // Where no file can be created beside it, an existing target cannot be replaced.
        result.error = QStringLiteral("Error: ") + path +
                       (exists ? QStringLiteral(" cannot be deleted (")
                               : QStringLiteral(" cannot be created (")) +
                       failure + QStringLiteral(").");
        return result;
    }
    result.created = true;
    return result;
}

QString downloadRefusal(const QString& path) {
    if (!isSpecialFile(QFileInfo(path)))
        return QString();
    return QStringLiteral("Error: Cannot access to ") + path + QStringLiteral(" (") + NotRegular +
           QStringLiteral(").");
}

Prepared prepareDownload(const QString& path, QFile& file) {
    Prepared result;
    result.error = downloadRefusal(path);
    if (!result.error.isEmpty())
        return result;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Error: Cannot access to ") + path + QStringLiteral(" (") +
                       file.errorString() + QStringLiteral(").");
        return result;
    }
    const qint64 length = file.size();
    // No image is longer: such a file is refused before anything of it is read.
    if (length > LargestTaggedImage) {
        file.close();
        result.error = QStringLiteral("Error: Invalid file size.");
        return result;
    }
    result.image = classify(file.read(HeadLength), length);
    file.seek(0);
    const bool tagged = isTaggedKind(result.image.Kind);
    const bool fits = tagged ? length <= LargestTaggedImage : isAcceptedSize(length);
    if (!fits) {
        file.close();
        result.error = QStringLiteral("Error: Invalid file size.");
        return result;
    }
    result.fileSize = qint32(length);
    const qint64 blocks =
        (length + (tagged ? FlashMessages::BlockSize - 1 : 0)) / FlashMessages::BlockSize;
    result.totalBlock = qint16(blocks);
    return result;
}

} // namespace ImageCheck
