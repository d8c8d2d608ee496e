// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class QSocketNotifier;

// One epoll descriptor that stands for the input of many devices, so that the event loop
// watches one descriptor instead of each device. poll() asks every watched descriptor at
// every wake-up, and asking an idle terminal costs the kernel a flush of its input: with
// dozens of lines in one loop that is most of the program's time. epoll asks a device only
// when it has signalled input.
//
// Each device is added once with the function to call when it is readable (or has failed:
// epoll reports a hang-up and an error too) and is watched while enabled. The function is
// called from the event loop, level-triggered: a device that still has input after its
// function returns is reported again at the next turn. It may enable, disable or remove any
// device, itself included, and may add others. Owned by whoever owns the lines that use it;
// without epoll (isValid() false) the lines watch their devices themselves.
class ReadinessHub : public QObject {
    Q_OBJECT

public:
    explicit ReadinessHub(QObject* parent = nullptr);
    ~ReadinessHub() override;

    bool isValid() const { return m_epollFd >= 0; }

    // Adds the descriptor, not yet watched; false when it is already there or epoll refuses it.
    bool add(int fd, std::function<void()> onReadable);
    // Watches the descriptor or stops watching it; a disabled one is not reported at all, not
    // even when it fails (as a disabled socket notifier would not be).
    void setEnabled(int fd, bool enabled);
    // Forgets the descriptor; to be called before it is closed.
    void remove(int fd);
    bool contains(int fd) const { return m_entries.contains(fd); }

private:
    struct Entry {
        quint64 key;
        bool enabled;
        std::function<void()> onReadable;
    };
    void deliver();

    int m_epollFd = -1;
    QSocketNotifier* m_watch = nullptr;
    QHash<int, Entry> m_entries;
    quint32 m_nextKey = 1; // tells an entry from a later one on a reused descriptor number
};
