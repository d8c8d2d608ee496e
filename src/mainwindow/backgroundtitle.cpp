// SPDX-License-Identifier: MIT
#include "mainwindow/backgroundtitle.h"

#include <QTimer>
#include <QWidget>

BackgroundTitle::BackgroundTitle(QWidget* window, std::function<QString()> applicationTitle,
                                 std::function<Progress()> progress,
                                 std::function<void()> askForAttention)
    : QObject(window)
    , m_window(window)
    , m_applicationTitle(std::move(applicationTitle))
    , m_progress(std::move(progress))
    , m_askForAttention(std::move(askForAttention))
    , tmrTimeOut(new QTimer(window))
    , tmrFlashWindow(new QTimer(window)) {
    tmrTimeOut->setObjectName(QStringLiteral("tmrTimeOut"));
    tmrFlashWindow->setObjectName(QStringLiteral("tmrFlashWindow"));
    connect(tmrTimeOut, &QTimer::timeout, this, &BackgroundTitle::tmrTimeOut_Timer);
    connect(tmrFlashWindow, &QTimer::timeout, this, &BackgroundTitle::tmrFlashWindow_Timer);
}

void BackgroundTitle::setIntervals(int timeOutMs, int flashWindowMs) {
    tmrTimeOut->setInterval(timeOutMs);
    tmrFlashWindow->setInterval(flashWindowMs);
}

void BackgroundTitle::setTitle(const QString& title) {
    m_savedTitle = title;
    m_window->setWindowTitle(title);
}

void BackgroundTitle::runStarted() {
    m_titleSaved = false;
    tmrTimeOut->start();
}

void BackgroundTitle::runEnded() {
    tmrTimeOut->stop();
    // The run ended in the background: its outcome replaces the progress in the title.
    restoreSavedTitle();
    tmrFlashWindow->start();
    if (!m_window->isActiveWindow())
        m_askForAttention(); // at once, not only at the timer's first tick
}

// The operator came back after the run ended: the progress title gives way to the title the
// program set last (its outcome).
void BackgroundTitle::activated() {
    restoreSavedTitle();
}

void BackgroundTitle::stop() {
    tmrTimeOut->stop();
    tmrFlashWindow->stop();
}

void BackgroundTitle::restoreSavedTitle() {
    if (!m_titleSaved)
        return;
    m_window->setWindowTitle(m_savedTitle);
    m_titleSaved = false;
}

void BackgroundTitle::tmrTimeOut_Timer() {
    if (m_window->isActiveWindow()) {
        restoreSavedTitle();
        return;
    }
    // The saved title always holds the title the program set last; from here on the title
    // shows the progress until the operator comes back.
    m_titleSaved = true;
    const Progress progress = m_progress();
    if (!progress.elapsed)
        m_window->setWindowTitle(m_applicationTitle() + QStringLiteral(" - ") +
                                 progress.timingText.mid(9, 2).trimmed());
    else
        m_window->setWindowTitle(m_applicationTitle() + QStringLiteral(" - ") +
                                 QString::number(progress.percent) + QStringLiteral("%"));
}

void BackgroundTitle::tmrFlashWindow_Timer() {
    if (!m_window->isActiveWindow())
        m_askForAttention();
    else
        tmrFlashWindow->stop();
}
