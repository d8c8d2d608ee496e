// The Kestrova window. "kestrova IMAGE" programs the image at once; "kestrova --help" and
// "kestrova --version" answer and end before anything else starts.
#include "mainwindow/commandline.h"
#include "mainwindow/frmmain.h"
#include "platform/apppaths.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// For the start-up benchmark only: with KESTROVA_STARTUP_PROBE set, the program prints
// "painted" on standard output once its window has been painted the first time, then closes
// the window the normal way. Without the variable nothing of this exists.
class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                seen_ = true;
                QWidget* window = widget->window();
                // After the paint in progress has reached the window's backing store.
                QTimer::singleShot(0, window, [window] {
                    std::fputs("painted\n", stdout);
                    std::fflush(stdout);
                    window->close();
                });
            }
        }
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace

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
    if (qEnvironmentVariableIsSet("KESTROVA_STARTUP_PROBE"))
        app.installEventFilter(new FirstPaintProbe(&app));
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
