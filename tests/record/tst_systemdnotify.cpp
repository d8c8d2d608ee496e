// SPDX-License-Identifier: MIT
// The sd_notify messages reach the service manager's socket (here one of the test's own):
// READY=1, a STATUS= line that cannot add an assignment, watchdog pings at half the interval
// asked for; without NOTIFY_SOCKET nothing is sent.
#include "fixtures/eventwait.h"
#include "record/systemdnotify.h"

#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A datagram socket as the service manager listens on, collecting what comes.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) {
        // Datagrams keep their boundaries, so one recv() yields one message. Non-blocking mode
        // keeps a read without data from stalling the event loop.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            // Makes isOpen() report the failure and keeps the destructor from closing the
            // descriptor a second time.
            m_fd = -1;
            return;
        }
        // Messages are collected only while the event loop runs, which is why the tests wait with
        // waitUntil() before they look at the list.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char buffer[4096];
            const ssize_t size = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (size > 0)
                messages << QByteArray(buffer, qsizetype(size));
        });
    }
    ~NotifySocket() {
        // The notifier goes first, so that the event loop never watches a descriptor that is
        // already closed.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    QList<QByteArray> messages;

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

class TestSystemdNotify : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void messagesReachTheManager();
    void watchdogPings();
    void nothingOutsideSystemd();

private:
    QTemporaryDir m_dir;
    QString m_path;
    // Gives each test a fresh path, notify-1, then notify-2. Closing a Unix socket leaves its file
    // behind, and bind() fails on a path that exists.
    int m_sockets = 0;
    std::unique_ptr<NotifySocket> m_socket;
};

void TestSystemdNotify::init() {
    m_path = m_dir.filePath(QStringLiteral("notify-%1").arg(++m_sockets));
    m_socket = std::make_unique<NotifySocket>(m_path);
    QVERIFY(m_socket->isOpen());
    qputenv("NOTIFY_SOCKET", m_path.toLocal8Bit());
    // Watchdog settings inherited from the environment would otherwise reach tests that expect
    // none.
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

void TestSystemdNotify::cleanup() {
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
    m_socket.reset();
}

void TestSystemdNotify::messagesReachTheManager() {
    SystemdNotify notify;
    QVERIFY(SystemdNotify::listening());
    QCOMPARE(notify.watchdogIntervalUs(), 0u);
    notify.ready();
    // A raw line break would start a second assignment, READY=1. The expected text has the break
    // and the escape character spelled out as visible characters within the one STATUS= line.
    notify.status(QStringLiteral("6 units: 5 passed, 1 failed.\nREADY=1\x1b[2J"));
    notify.stopping();
    QVERIFY(waitUntil([&] { return m_socket->messages.size() >= 3; }, 10000));
    QCOMPARE(m_socket->messages,
             (QList<QByteArray>{"READY=1", "STATUS=6 units: 5 passed, 1 failed.\\nREADY=1\\x1b[2J",
                                "STOPPING=1"}));
}

void TestSystemdNotify::watchdogPings() {
    qputenv("WATCHDOG_USEC", "200000");
    // The watchdog request holds for the process named here, so the test names itself.
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
    SystemdNotify notify;
    QCOMPARE(notify.watchdogIntervalUs(), 200000u);
    // One at once, then every 100 ms while the event loop runs.
    QVERIFY(waitUntil([&] { return m_socket->messages.count("WATCHDOG=1") >= 3; }, 10000));
    // Pinging alone must not report the service as ready.
    QVERIFY(!m_socket->messages.contains("READY=1"));
}

void TestSystemdNotify::nothingOutsideSystemd() {
    // The watchdog variables below are valid, so the missing socket alone must bring the interval
    // to 0.
    qunsetenv("NOTIFY_SOCKET");
    qputenv("WATCHDOG_USEC", "200000");
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
    SystemdNotify notify;
    QVERIFY(!SystemdNotify::listening());
    QCOMPARE(notify.watchdogIntervalUs(), 0u);
    notify.ready();
    notify.status(QStringLiteral("1 unit"));
    // A mark sent once the manager listens again comes first: nothing came before it.
    qputenv("NOTIFY_SOCKET", m_path.toLocal8Bit());
    // The temporary object below must find no watchdog request, or its first ping could arrive
    // ahead of the mark.
    qunsetenv("WATCHDOG_USEC");
    SystemdNotify().stopping();
    QVERIFY(waitUntil([&] { return !m_socket->messages.isEmpty(); }, 10000));
    // The socket has been bound since init(), so a message sent by ready() or status() would have
    // been queued before the mark and be first here.
    QCOMPARE(m_socket->messages.first(), QByteArray("STOPPING=1"));
}

QTEST_GUILESS_MAIN(TestSystemdNotify)
#include "tst_systemdnotify.moc"
