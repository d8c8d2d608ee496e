// SPDX-License-Identifier: MIT
// The Kestrova window. "kestrova IMAGE" programs the image at once, "kestrova --bench" opens
// the Program Several Units window too; "kestrova --help" and "kestrova --version" answer and
// end before anything else starts.
#include "mainwindow/benchlink.h"
#include "mainwindow/commandline.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/instanceguard.h"
#include "mainwindow/startupprobe.h"
#include "platform/apppaths.h"
#include "platform/visibletext.h"
#include "widgets/lazyicon.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = CommandLine::AnswerInfoOption(argc, argv))
        return *status;
    QApplication app(argc, argv);
    // The arguments the toolkit left, from argv, so that an image name that is not valid
    // UTF-8 is told as such instead of being read as another name.
    const QStringList arguments = VisibleText::decodeArguments(argc, argv);
    const bool bench =
        arguments.size() > 1 && arguments.at(1) == QLatin1String(CommandLine::BenchOption);
    const QString file = arguments.size() > 1 && !bench ? arguments.at(1) : QString();
    if (const std::optional<int> status = CommandLine::RefuseUnopenableImage(file))
        return *status;
    AppPaths::removeStaleTemporaryFiles();
    // The lock that decides which copy serves the title is taken while the window is built,
    // so that start-up, when it comes to serving the title, need not wait for the disk.
    InstanceGuard::lockTitleAhead();
    // The desktop matches the window to the menu entry "kestrova.desktop" by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrova"));
    // The icon at its fixed sizes, read only when a picture of it is first asked for.
    QList<LazyIcon::File> icons;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icons << LazyIcon::File{QSize(size, size),
                                QStringLiteral(":/kestrova/icons/%1/kestrova.png").arg(size)};
    QApplication::setWindowIcon(LazyIcon::fromFiles(icons));
    StartupProbe::installIfRequested(app);

    frmMain window;
    auto* benchLink = new BenchLink(&window); // owned by the window
    // Start-up runs inside the event loop, so that a running copy can be asked to close while
    // this one waits, and a window closed during the command-line run still ends the program.
    // The window shows once start-up is done (a command-line run shows it earlier); a copy
    // that handed over to a busy running copy, or was closed during its command-line run,
    // ends without showing it.
    QTimer::singleShot(0, &window, [&window, file, bench, benchLink] {
        if (!window.startUp(file)) {
            QCoreApplication::exit(0);
            return;
        }
        if (window.hasShutDown())
            return;
        window.show();
        if (bench)
            benchLink->open();
    });
    return app.exec();
}
