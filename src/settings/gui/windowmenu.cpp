// SPDX-License-Identifier: MIT
#include "settings/gui/windowmenu.h"

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

namespace {

// Sits on a window and swallows its close events while Close is unavailable.
class CloseGuard : public QObject {
public:
    explicit CloseGuard(QWidget* window)
        : QObject(window) {
        setObjectName(QStringLiteral("kestrovaCloseGuard"));
        window->installEventFilter(this);
    }

    bool m_closeEnabled = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && !m_closeEnabled) {
            event->ignore(); // a close event is accepted unless ignored
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

CloseGuard* findGuard(const QWidget* window) {
    return window->findChild<CloseGuard*>(QStringLiteral("kestrovaCloseGuard"),
                                          Qt::FindDirectChildrenOnly);
}

// The close button is a hint to the window manager, changed on the native window so the
// window is not hidden and re-created as a change of the widget's flags would do.
void showCloseButton(QWidget* window, bool shown) {
    QWindow* native = window->windowHandle();
    if (!native)
        return;
    Qt::WindowFlags flags = native->flags();
    if (!shown)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint;
    flags.setFlag(Qt::WindowCloseButtonHint, shown);
    native->setFlags(flags);
}

} // namespace

void SetCloseItemEnabled(QWidget* window, bool enabled) {
    if (!window)
        return;
    CloseGuard* guard = findGuard(window);
    if (!guard)
        guard = new CloseGuard(window);
    if (guard->m_closeEnabled == enabled)
        return;
    guard->m_closeEnabled = enabled;
    showCloseButton(window, enabled);
}

bool IsCloseItemEnabled(const QWidget* window) {
    const CloseGuard* guard = window ? findGuard(window) : nullptr;
    return !guard || guard->m_closeEnabled;
}

void RemoveSystemMenuItem(QWidget* window, int index) {
    if (!window)
        return;
    if (index != SystemMenu::Restore && index != SystemMenu::Size && index != SystemMenu::Maximize)
        return;
    if (window->isMaximized())
        window->showNormal();
    window->setFixedSize(window->size());
    if (!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint) &&
        window->windowFlags().testFlag(Qt::CustomizeWindowHint))
        return;
    const bool visible = window->isVisible();
    // Without the customize hint the window manager would decorate the window as it likes.
    Qt::WindowFlags flags = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;
    flags.setFlag(Qt::WindowMaximizeButtonHint, false);
    flags.setFlag(Qt::WindowCloseButtonHint, IsCloseItemEnabled(window));
    window->setWindowFlags(flags);
    if (visible)
        window->show(); // changing the flags hides a visible window
}
