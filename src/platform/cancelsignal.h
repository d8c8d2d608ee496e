#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal. The handler only writes one byte into a socket
// pair (async-signal-safe); the event loop sees the byte through a QSocketNotifier and emits
// cancelRequested, so the cancel runs as an ordinary call on the main thread. Only one
// instance may exist at a time; its destructor puts the default handlers back.
class CancelSignal : public QObject {
    Q_OBJECT

public:
    explicit CancelSignal(QObject* parent = nullptr);
    ~CancelSignal() override;

    // True once a signal has been seen by the event loop.
    bool requested() const { return requested_; }

Q_SIGNALS:
    void cancelRequested();

private:
    void drain();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};
