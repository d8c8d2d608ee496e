// SPDX-License-Identifier: MIT
#pragma once

#include "engine/serialflash.h"

#include <QObject>
#include <QPointer>

#include <optional>

class frmBench;
class frmMain;

// Joins the Program Several Units window to the main window. The main window lists the window
// at the end of its Tools menu, keeps its own Download and Upload unavailable while the window
// runs, and asks here before it closes: closing the program during a run cancels every unit
// and ends the program once they have stopped; during a programming transfer both windows
// refuse to close. The window is made when it is first opened and goes when it is closed.
class BenchLink : public QObject {
    Q_OBJECT

public:
    // Attaches itself to `main`, which owns it.
    explicit BenchLink(frmMain* main);
    ~BenchLink() override;

    // The window while it is open, else nullptr.
    frmBench* window() const;
    // Opens the window, or brings it to the front.
    void open();
    bool isRunning() const;

    // The main window is about to close. True when the window runs: every unit is then being
    // cancelled, and the main window is closed again once they have stopped.
    bool holdClose();
    // The user chose Quit (or closed the main window) while the window runs: true, and the
    // user is asked first, in a box modal to the main window only (see frmBench::askAboutRun):
    // cancel the units and quit once they have stopped, or keep them; during a programming
    // transfer the box says that the quit must wait, and until when. False when the window
    // does not run.
    bool askBeforeQuit();
    // What the main window's status line says while the window runs.
    QString runningText() const;
    // The main window waits for that.
    bool isClosing() const { return m_closeMain; }
    // The program ends: the window (idle by now) closes and writes its settings.
    void shutDown();

    // A run of the main window's own began or ended.
    void setMainBusy(bool busy);
    // The engine's time limits for the windows opened from now on (tests shorten them).
    void setTimeouts(const EngineTimeouts& timeouts) { m_timeouts = timeouts; }

Q_SIGNALS:
    void runningChanged(bool running);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowClosed();

    frmMain* m_main;
    QPointer<frmBench> m_window;
    std::optional<EngineTimeouts> m_timeouts;
    bool m_mainBusy = false;
    bool m_closeMain = false;
};
