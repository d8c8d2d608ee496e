// SPDX-License-Identifier: MIT
#pragma once

#include "settings/gui/instancechannel.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QTimer;
class QWidget;

// Keeps this copy of the program the only one under its title. At start-up it applies the
// rule for a copy that runs already: an idle one is asked to close, a busy one (programming,
// or refusing to close) is brought to the front and this copy ends. Then it serves the title,
// trying again every second while another copy still holds it. A newer copy's close request
// that has to wait for the end of a run is answered once this copy's shut-down is done.
class InstanceGuard : public QObject {
    Q_OBJECT

public:
    explicit InstanceGuard(QWidget* window);

    // Before the window is built: starts taking, in the background, the lock that decides
    // which copy serves the title start-up will serve, so that serving it later costs no
    // wait. The rule and the serving keep their place in start-up.
    static void lockTitleAhead();

    InstanceChannel* channel() const { return m_channel; }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    // The start-up rule, `programming` being the stored Programming value. setTitle shows a
    // title in the window (the rule shows "New" + title while it asks the other copy to
    // close). False when this copy must end at once.
    bool applyRule(const QString& programming, const std::function<void(const QString&)>& setTitle);
    // Serves the application title, now or as soon as it is free (or its lock, taken ahead,
    // is held).
    void serveTitle();

    // Holds a newer copy's close request until answerWaiting().
    void holdAnswer(InstanceChannel::CloseAnswer answer);
    // Answers every request that waits, with `closed`.
    void answerWaiting(bool closed);
    // Stops serving, so that a newer copy may take the title at once; the title is not
    // served again.
    void withdraw();

private:
    InstanceChannel* m_channel;
    QTimer* tmrServeTitle; // retries serving the title while another copy still holds it
    int m_timeLimitMs = InstanceChannel::DefaultTimeLimitMs;
    // Answers to newer copies whose close request waits for the run to end.
    std::vector<InstanceChannel::CloseAnswer> m_waiting;
    // Once withdrawn (the shut-down), the title is never served again.
    bool m_withdrawn = false;
};
