// SPDX-License-Identifier: MIT
#include "mainwindow/startupprobe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Prints "painted" after the first paint of any widget, then closes that widget's window.
class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                m_seen = true;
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
    bool m_seen = false;
};

} // namespace

namespace StartupProbe {

void installIfRequested(QCoreApplication& app) {
    if (qEnvironmentVariableIsSet("KESTROVA_STARTUP_PROBE"))
        app.installEventFilter(new FirstPaintProbe(&app));
}

} // namespace StartupProbe
