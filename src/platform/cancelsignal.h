// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal. The handler only writes one byte into a socket
// pair (async-signal-safe); the event loop sees the byte through a QSocketNotifier and emits
// cancelRequested, so the cancel runs as an ordinary call on the main thread. Only one
// instance may exist at a time; its destructor puts the default handlers back, or, for a
// program that is ending (AtEnd::Ignore), leaves its handler installed, which from then on
// ignores the signals: one that comes while the program ends after its run must not kill it
// and turn the run's exit status into the signal's.
class CancelSignal : public QObject {
    Q_OBJECT

public:
    enum class AtEnd { RestoreDefault, Ignore };

    explicit CancelSignal(QObject* parent = nullptr);
    explicit CancelSignal(AtEnd atEnd, QObject* parent = nullptr);
    ~CancelSignal() override;

    // True once a signal has been seen by the event loop.
    bool requested() const { return m_requested; }
    // How many signals the event loop has seen so far (two that come before it looks count
    // as two, even though cancelRequested is emitted once for them).
    int count() const { return m_count; }

Q_SIGNALS:
    void cancelRequested();

private:
    void drain();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_requested = false;
    int m_count = 0;
    AtEnd m_atEnd = AtEnd::RestoreDefault;
};
