// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace WebEmail {

// Hands a web address to the desktop's default handler. Only http and https addresses are
// opened; anything else is refused, so a label's text can never start another program.
// Returns whether the address was handed over; the handler's own result is not known.
bool openWebLink(const QString& address);

} // namespace WebEmail
