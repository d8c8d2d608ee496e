// The Kestrova window. "kestrova IMAGE" programs the image at once.
#include "mainwindow/frmmain.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QString file = arguments.size() > 1 ? arguments.at(1) : QString();

    frmMain window;
    window.show();
    // Start-up runs inside the event loop, so a window closed during the command-line run
    // still ends the program.
    QTimer::singleShot(0, &window, [&window, file] { window.startUp(file); });
    return app.exec();
}
