#include "imageinfo/signature.h"

QString SignatureText(const QByteArray& bytes) {
    QByteArray head = bytes.left(4);
    head.append(4 - head.size(), '\0');
    return QString::fromLatin1(head.toHex().toUpper());
}
