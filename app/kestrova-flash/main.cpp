// SPDX-License-Identifier: MIT
#include "flashcli/flashcli.h"
#include "kestrova_version.h"
#include "platform/apppaths.h"
#include "platform/visibletext.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // Qt's own event dispatcher rather than the GLib one: GLib wakes the loop once more each
    // time a watched descriptor is paused or resumed, which the serial line does twice per
    // block of a transfer. A console program has no other use for GLib's main loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-flash"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(KestrovaVersion::Text));
    AppPaths::removeStaleTemporaryFiles();
    // The arguments from argv (which the application has left as its arguments), decoded so
    // that a name that is not valid UTF-8 is told as such instead of being read as another.
    return runFlashCli(VisibleText::decodeArguments(argc, argv));
}
