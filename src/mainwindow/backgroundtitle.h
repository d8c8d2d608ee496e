// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTimer;
class QWidget;

// The window title while a run goes on with the window in the background, and the taskbar
// alert after it. The title the program sets is remembered; while the window is not the
// active one, a timer (tmrTimeOut) shows the run's progress in its place: the seconds left
// while waiting for the unit, the percentage during the transfer. When the operator comes
// back, or the run ends, the remembered title returns. After a run that ended in the
// background a second timer (tmrFlashWindow) asks for the operator's attention until the
// window is active again.
class BackgroundTitle : public QObject {
    Q_OBJECT

public:
    // What the progress title shows: the seconds left ("Kestrova - 7") or the percentage
    // ("Kestrova - 45%").
    struct Progress {
        bool elapsed = false; // the timing counts the transfer, not the unit wait
        QString timingText;   // "Timeout: 7 seconds" while waiting
        int percent = 0;
    };

    BackgroundTitle(QWidget* window, std::function<QString()> applicationTitle,
                    std::function<Progress()> progress, std::function<void()> askForAttention);

    void setIntervals(int timeOutMs, int flashWindowMs);

    // The program's own title; shown at once.
    void setTitle(const QString& title);
    QString savedTitle() const { return m_savedTitle; }

    // A run begins: the progress title takes over whenever the window is in the background.
    void runStarted();
    // The unit answered: the title saved so far is no longer one to come back to.
    void contactMade() { m_titleSaved = false; }
    // The run is over: the remembered title returns, and the operator is alerted while the
    // window stays in the background.
    void runEnded();
    // The window became active.
    void activated();
    // Stops both timers for good.
    void stop();

private:
    void tmrTimeOut_Timer();
    void tmrFlashWindow_Timer();
    void restoreSavedTitle();

    QWidget* m_window;
    std::function<QString()> m_applicationTitle;
    std::function<Progress()> m_progress;
    std::function<void()> m_askForAttention;
    QTimer* tmrTimeOut;
    QTimer* tmrFlashWindow;
    QString m_savedTitle;
    bool m_titleSaved = false;
};
