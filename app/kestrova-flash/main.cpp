#include "flashcli/flashcli.h"
#include "platform/apppaths.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-flash"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION_TEXT));
    AppPaths::removeStaleTemporaryFiles();
    return runFlashCli(QCoreApplication::arguments());
}
