// SPDX-License-Identifier: MIT
#include "mainwindow/benchlink.h"

#include "mainwindow/frmbench.h"
#include "mainwindow/frmmain.h"
#include "settings/gui/windowmenu.h"

#include <QCloseEvent>

BenchLink::BenchLink(frmMain* main)
    : QObject(main)
    , m_main(main) {
    main->attachBench(this);
    // A close of the main window by the user while the bench runs asks first; this filter
    // comes before the one that refuses a close during a programming transfer.
    SetCloseItemEnabled(main, IsCloseItemEnabled(main));
    main->installEventFilter(this);
}

BenchLink::~BenchLink() {
    delete m_window;
}

frmBench* BenchLink::window() const {
    return m_window;
}

void BenchLink::open() {
    if (!m_window) {
        m_window = new frmBench;
        if (m_timeouts)
            m_window->setTimeouts(*m_timeouts);
        m_window->setMainBusy(m_mainBusy);
        m_window->load();
        connect(m_window, &frmBench::runningChanged, this, &BenchLink::runningChanged);
        // Closing the program during a programming transfer is refused as closing the window is.
        connect(m_window, &frmBench::programmingChanged, m_main,
                [this](bool programming) { SetCloseItemEnabled(m_main, !programming); });
        connect(m_window, &frmBench::recentFilesChanged, m_main, &frmMain::LoadRecentFiles);
        connect(m_window, &frmBench::closed, this, &BenchLink::windowClosed);
    }
    if (m_window->isClosing())
        m_window->reopen();
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool BenchLink::isRunning() const {
    return m_window && m_window->isRunning();
}

bool BenchLink::holdClose() {
    if (!isRunning())
        return false;
    // A programming transfer keeps both windows open (the main window's Close item is
    // disabled meanwhile, so this is only a second guard).
    if (m_window->isProgramming())
        return true;
    m_closeMain = true;
    m_main->hide();
    m_window->closeAfterRun();
    return true;
}

bool BenchLink::askBeforeQuit() {
    if (!isRunning())
        return false;
    m_window->askAboutRun(m_main, frmBench::Closer::Program, [this] { holdClose(); });
    return true;
}

QString BenchLink::runningText() const {
    return m_window ? m_window->runningText() : QString();
}

// The user's close (the title bar, the keyboard) asks as Quit does; a newer copy of the
// program that asks this one to end is answered without a question (see holdClose()).
bool BenchLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_main && event->type() == QEvent::Close && isRunning() && !m_closeMain &&
        !m_main->isClosingForNewerCopy()) {
        event->ignore();
        askBeforeQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void BenchLink::shutDown() {
    if (m_window)
        m_window->close();
}

void BenchLink::setMainBusy(bool busy) {
    m_mainBusy = busy;
    if (m_window)
        m_window->setMainBusy(busy);
}

void BenchLink::windowClosed() {
    m_window->deleteLater();
    m_window = nullptr;
    if (m_closeMain) {
        m_closeMain = false;
        m_main->close();
    }
}
