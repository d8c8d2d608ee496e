// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// The signature text of an image: its first four bytes as eight upper-case hexadecimal
// digits in file order (BC 0D E1 31 gives "BC0DE131"). Bytes missing from a shorter buffer
// count as 00.
QString SignatureText(const QByteArray& bytes);
