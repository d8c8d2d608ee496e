#include "flashcli/flashcli.h"
#include "kestrova_version.h"
#include "platform/apppaths.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-flash"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(KestrovaVersion::Text));
    AppPaths::removeStaleTemporaryFiles();
    return runFlashCli(QCoreApplication::arguments());
}
