// SPDX-License-Identifier: MIT
#include "about/webemail.h"

#include <QDesktopServices>
#include <QUrl>

namespace WebEmail {

bool openWebLink(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A bare host name without a scheme is parsed as a path, so its host is empty and it is
    // refused.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

} // namespace WebEmail
