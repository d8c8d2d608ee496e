#include "flashcli/flashcli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // Qt's own event dispatcher rather than the GLib one: GLib wakes the loop once more each
    // time a watched descriptor is paused or resumed, which the serial line does twice per
    // block of a transfer. A console program has no other use for GLib's main loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-flash"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION_TEXT));
    return runFlashCli(QCoreApplication::arguments());
}
