// SPDX-License-Identifier: MIT
#include "imageinfo/signature.h"

#include "engine/flashmessages.h"

// Hands the bytes to FlashMessages, which builds the signature text.
QString SignatureText(const QByteArray& bytes) {
    return FlashMessages::signatureText(bytes);
}
