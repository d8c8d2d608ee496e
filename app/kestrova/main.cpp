// SPDX-License-Identifier: MIT
// The Kestrova window. "kestrova IMAGE" programs the image at once; "kestrova --help" and
// "kestrova --version" answer and end before anything else starts.
#include "mainwindow/commandline.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/startupprobe.h"
#include "platform/apppaths.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = CommandLine::AnswerInfoOption(argc, argv))
        return *status;
    QApplication app(argc, argv);
    AppPaths::removeStaleTemporaryFiles();
    // The desktop matches the window to the menu entry "kestrova.desktop" by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kestrova/icons/%1/kestrova.png").arg(size),
                     QSize(size, size));
    QApplication::setWindowIcon(icon);
    StartupProbe::installIfRequested(app);
    const QStringList arguments = QApplication::arguments();
    const QString file = arguments.size() > 1 ? arguments.at(1) : QString();

    frmMain window;
    // Start-up runs inside the event loop, so that a running copy can be asked to close while
    // this one waits, and a window closed during the command-line run still ends the program.
    // The window shows once start-up is done (a command-line run shows it earlier); a copy
    // that handed over to a busy running copy, or was closed during its command-line run,
    // ends without showing it.
    QTimer::singleShot(0, &window, [&window, file] {
        if (!window.startUp(file)) {
            QCoreApplication::exit(0);
            return;
        }
        if (!window.hasShutDown())
            window.show();
    });
    return app.exec();
}
