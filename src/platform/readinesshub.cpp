// SPDX-License-Identifier: MIT
#include "platform/readinesshub.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Events taken from epoll per turn; more ready devices are reported at the next turn.
constexpr int MaxEventsPerTurn = 128;

} // namespace

ReadinessHub::ReadinessHub(QObject* parent)
    : QObject(parent)
    , m_epollFd(::epoll_create1(EPOLL_CLOEXEC)) {
    if (m_epollFd < 0)
        return;
    m_watch = new QSocketNotifier(qintptr(m_epollFd), QSocketNotifier::Read, this);
    connect(m_watch, &QSocketNotifier::activated, this, &ReadinessHub::deliver);
}

ReadinessHub::~ReadinessHub() {
    delete m_watch;
    if (m_epollFd >= 0)
        ::close(m_epollFd);
}

bool ReadinessHub::add(int fd, std::function<void()> onReadable) {
    if (!isValid() || fd < 0 || m_entries.contains(fd))
        return false;
    m_entries.insert(fd, Entry{m_nextKey++, false, std::move(onReadable)});
    return true;
}

void ReadinessHub::setEnabled(int fd, bool enabled) {
    const auto it = m_entries.find(fd);
    if (it == m_entries.end() || it->enabled == enabled)
        return;
    if (enabled) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = (it->key << 32) | quint32(fd);
        it->enabled = ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
    } else {
        // Taken out rather than left with no events: epoll would still report a hang-up.
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
        it->enabled = false;
    }
}

void ReadinessHub::remove(int fd) {
    setEnabled(fd, false);
    m_entries.remove(fd);
}

void ReadinessHub::deliver() {
    epoll_event events[MaxEventsPerTurn];
    const int count = ::epoll_wait(m_epollFd, events, MaxEventsPerTurn, 0);
    // Each entry is looked up again before its call: an earlier call may have changed or
    // removed it, or put another in its descriptor's place (the key tells them apart).
    for (int i = 0; i < count; ++i) {
        const int fd = int(quint32(events[i].data.u64));
        const quint64 key = events[i].data.u64 >> 32;
        const auto it = m_entries.constFind(fd);
        if (it == m_entries.cend() || it->key != key || !it->enabled)
            continue;
        const std::function<void()> call = it->onReadable;
        call();
    }
}
