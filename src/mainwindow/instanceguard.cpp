// SPDX-License-Identifier: MIT
#include "mainwindow/instanceguard.h"

#include "about/versioninfo.h"
#include "mainwindow/frmmain.h"
#include "settings/settingsstore.h"

#include <QTimer>
#include <QWidget>

namespace {

// While another copy still holds the title, serving it is tried again this often.
constexpr int ServeTitleRetryMs = 1000;

} // namespace

InstanceGuard::InstanceGuard(QWidget* window)
    : QObject(window)
    , m_channel(new InstanceChannel(this))
    , tmrServeTitle(new QTimer(this)) {
    m_channel->setWindow(window);
    tmrServeTitle->setInterval(ServeTitleRetryMs);
    connect(tmrServeTitle, &QTimer::timeout, this, &InstanceGuard::serveTitle);
}

// The title start-up serves: the application title, with the version of a pre-release build.
void InstanceGuard::lockTitleAhead() {
    InstanceChannel::lockTitleAhead(PreReleaseTitle(ApplicationTitle(), VersionInfo::Major,
                                                    VersionInfo::Minor, VersionInfo::Revision));
}

// A copy already running under this title either gives way (it is idle: it is asked to close
// and runs its shut-down) or keeps running (it is programming: it comes to the front and this
// copy ends). A copy that refuses to close is busy whatever the settings file says, as its
// Close item is disabled only during a transfer. A copy that does not answer is left alone.
bool InstanceGuard::applyRule(const QString& programming,
                              const std::function<void(const QString&)>& setTitle) {
    const QString title = ApplicationTitle();
    if (!m_channel->isAnotherInstanceRunning(title))
        return true;
    if (programming == QLatin1String(Settings::Yes))
        return !m_channel->ActivatePrevInstance(title, m_timeLimitMs);
    SetApplicationTitle(QStringLiteral("New") + title);
    setTitle(ApplicationTitle());
    const InstanceChannel::CloseOutcome outcome =
        m_channel->CloseWindowByTitle(title, m_timeLimitMs);
    SetApplicationTitle(title);
    setTitle(title);
    if (outcome == InstanceChannel::CloseOutcome::Refused)
        return !m_channel->ActivatePrevInstance(title, m_timeLimitMs);
    return true;
}

// Serves the application title so a later copy finds this one. While another copy still
// holds it (one that did not answer, or one that closes only when its run has ended), it is
// tried again until this copy gets it.
void InstanceGuard::serveTitle() {
    if (m_withdrawn)
        return;
    if (m_channel->isListening() && m_channel->title() == ApplicationTitle()) {
        tmrServeTitle->stop();
        return;
    }
    // The lock is still being taken ahead (the disk is slow): start-up goes on, and the title
    // is served the moment the lock is held, as it would be at the end of that wait.
    if (InstanceChannel::whenLockedAhead(ApplicationTitle(), this, [this] { serveTitle(); }))
        return;
    if (m_channel->listen(ApplicationTitle()))
        tmrServeTitle->stop();
    else
        tmrServeTitle->start();
}

void InstanceGuard::holdAnswer(InstanceChannel::CloseAnswer answer) {
    m_waiting.push_back(std::move(answer));
}

void InstanceGuard::answerWaiting(bool closed) {
    std::vector<InstanceChannel::CloseAnswer> answers;
    answers.swap(m_waiting);
    for (const auto& answer : answers)
        answer(closed);
}

void InstanceGuard::withdraw() {
    m_withdrawn = true;
    tmrServeTitle->stop();
    m_channel->withdraw();
}
