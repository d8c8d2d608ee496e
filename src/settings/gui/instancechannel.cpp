// SPDX-License-Identifier: MIT
#include "settings/gui/instancechannel.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto CloseRequest = "close";
constexpr auto ActivateRequest = "activate";
constexpr auto ClosedAnswer = "closed";
constexpr auto RefusedAnswer = "refused";
constexpr auto ActivatedAnswer = "activated";

// No request is longer; a peer that sends more without a line end is cut off.
constexpr qint64 MaxRequestLength = 64;
// Connecting to a local socket is immediate unless the serving copy is hung.
constexpr int ConnectTimeLimitMs = 1000;
// More dialogs than this are never open on top of one another.
constexpr int MaxOpenDialogs = 16;

// A folder only this user can enter: a real folder (not a link), owned by this user, with no
// access for group or others.
bool isPrivateFolder(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString titleDigest(const QString& title) {
    return QString::fromLatin1(
        QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// The folder is private; checking the peer as well keeps a socket passed on by other means
// from counting.
bool peerIsSameUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
        0)
        return false;
    return credentials.uid == geteuid();
}

// Connects socket to the copy serving name; false when none serves it.
bool connectTo(QLocalSocket& socket, const QString& name) {
    if (name.isEmpty())
        return false;
    socket.connectToServer(name);
    if (socket.state() == QLocalSocket::ConnectingState)
        socket.waitForConnected(ConnectTimeLimitMs);
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    if (!peerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    return true;
}

// Takes the lock on path for this copy: only the lock of a copy that has ended is free.
std::unique_ptr<QLockFile> takeLock(const QString& path) {
    auto held = std::make_unique<QLockFile>(path);
    held->setStaleLockTime(0);
    if (!held->tryLock(0))
        return nullptr;
    return held;
}

// The attempt lockTitleAhead() started, in a thread of its own, until a listen() takes its
// lock. A program that ends without listening waits for the attempt here, and the lock goes.
struct LockAhead {
    QString path;
    std::unique_ptr<QThread> thread;
    std::unique_ptr<QLockFile> lock; // written by the thread, read once it has finished
    // Set by the thread once the attempt is over, just before it finishes.
    std::atomic<bool> attempted = false;

    ~LockAhead() {
        if (thread)
            thread->wait();
    }
};

LockAhead& lockAhead() {
    static LockAhead ahead;
    return ahead;
}

// The lock for path: the one taken ahead for it when there is one, else taken now.
std::unique_ptr<QLockFile> lockFor(const QString& path) {
    LockAhead& ahead = lockAhead();
    if (ahead.thread) {
        ahead.thread->wait();
        ahead.thread.reset();
        std::unique_ptr<QLockFile> early = std::move(ahead.lock);
        const bool samePath = ahead.path == path;
        ahead.path.clear();
        if (early && samePath)
            return early;
        // Taken for another title, or not to be had then: the lock goes and is tried again.
    }
    return takeLock(path);
}

} // namespace

InstanceChannel::InstanceChannel(QObject* parent)
    : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
    withdraw(); // the socket goes before the lock, as always
}

QString InstanceChannel::runtimeFolder() {
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(session))
        return QDir::cleanPath(session);
    const QString own =
        QDir(QDir::tempPath()).filePath(QStringLiteral("kestrova-%1").arg(::geteuid()));
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return isPrivateFolder(own) ? own : QString();
}

QString InstanceChannel::serverName(const QString& title) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/kestrova-") + titleDigest(title) + QStringLiteral(".socket");
}

QString InstanceChannel::lockFilePath(const QString& title) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/kestrova-") + titleDigest(title) + QStringLiteral(".lock");
}

bool InstanceChannel::listen(const QString& title) {
    withdraw();
    const QString lockPath = lockFilePath(title);
    if (lockPath.isEmpty())
        return false;
    // The lock decides; the socket of a copy that died is removed only by the copy that has
    // the lock, so a live copy's socket is never taken away.
    std::unique_ptr<QLockFile> held = lockFor(lockPath);
    if (!held)
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::acceptConnections);
    }
    const QString name = serverName(title);
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        return false;
    // The socket is for this user only, as the folder it lies in. It is made in place and
    // given its permissions here: QLocalServer's access options would make it in a temporary
    // folder and rename it, which costs the disk more than the socket itself. Until then no
    // other user can reach it, as nobody else can enter the folder.
    ::chmod(QFile::encodeName(m_server->fullServerName()).constData(), S_IRWXU);
    m_lock = std::move(held);
    m_servedTitle = title;
    return true;
}

void InstanceChannel::lockTitleAhead(const QString& title) {
    LockAhead& ahead = lockAhead();
    const QString path = lockFilePath(title);
    if (path.isEmpty() || ahead.thread)
        return;
    ahead.path = path;
    ahead.attempted = false;
    ahead.thread.reset(QThread::create([&ahead, path] {
        ahead.lock = takeLock(path);
        ahead.attempted = true;
    }));
    ahead.thread->start();
}

bool InstanceChannel::whenLockedAhead(const QString& title, QObject* context,
                                      std::function<void()> then) {
    LockAhead& ahead = lockAhead();
    if (!ahead.thread || ahead.path != lockFilePath(title))
        return false;
    const QMetaObject::Connection done = connect(ahead.thread.get(), &QThread::finished, context,
                                                 std::move(then), Qt::QueuedConnection);
    // The thread announces its end after the attempt: an attempt not over yet once connected
    // is announced to `then`. One that is over may have been announced before: the caller
    // listens now, waiting at most for the thread's last instructions.
    if (ahead.attempted) {
        disconnect(done);
        return false;
    }
    return true;
}

void InstanceChannel::withdraw() {
    if (m_server)
        m_server->close();
    m_lock.reset(); // after the socket is gone, so the next holder never meets it
    m_servedTitle.clear();
}

bool InstanceChannel::isListening() const {
    return m_server && m_server->isListening();
}

void InstanceChannel::setWindow(QWidget* target) {
    m_window = target;
}

void InstanceChannel::setCloseHandler(std::function<bool()> handler) {
    m_closeHandler = std::move(handler);
}

void InstanceChannel::setDeferredCloseHandler(std::function<void(CloseAnswer)> handler) {
    m_deferredCloseHandler = std::move(handler);
}

void InstanceChannel::setActivateHandler(std::function<void()> handler) {
    m_activateHandler = std::move(handler);
}

void InstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Owned by the channel, so that withdrawing the server mid-answer keeps the socket.
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    }
}

void InstanceChannel::serve(QLocalSocket* socket) {
    QPointer<QLocalSocket> alive(socket);
    while (alive && socket->canReadLine()) {
        const QByteArray line = socket->readLine(MaxRequestLength + 1).trimmed();
        if (line == CloseRequest && m_deferredCloseHandler) {
            answerLater(socket); // may run this copy's whole shut-down
            continue;
        }
        const QByteArray reply = answer(line); // may run this copy's whole shut-down
        if (!alive)
            return;
        socket->write(reply + '\n');
        socket->flush();
    }
    if (alive && socket->bytesAvailable() > MaxRequestLength)
        socket->abort();
}

QByteArray InstanceChannel::answer(const QByteArray& request) {
    if (request == CloseRequest) {
        Q_EMIT closeRequested();
        const bool closed = m_closeHandler ? m_closeHandler() : closeWindow();
        if (!closed)
            return RefusedAnswer;
        withdraw(); // the name is free for the copy that asked before it hears the answer
        return ClosedAnswer;
    }
    if (request == ActivateRequest) {
        Q_EMIT activateRequested();
        if (m_activateHandler)
            m_activateHandler();
        else if (m_window)
            activateWindow();
        else
            return RefusedAnswer;
        return ActivatedAnswer;
    }
    return RefusedAnswer;
}

void InstanceChannel::answerLater(QLocalSocket* socket) {
    Q_EMIT closeRequested();
    auto answered = std::make_shared<bool>(false);
    m_deferredCloseHandler([self = QPointer<InstanceChannel>(this),
                            alive = QPointer<QLocalSocket>(socket), answered](bool closed) {
        if (*answered)
            return;
        *answered = true;
        if (closed && self)
            self->withdraw(); // the name is free for the copy that asked before it hears the answer
        if (!alive)
            return;
        alive->write(QByteArray(closed ? ClosedAnswer : RefusedAnswer) + '\n');
        alive->flush();
    });
}

// Dialogs open in this copy go first, so that closing leaves no window of it behind.
bool InstanceChannel::closeWindow() {
    if (!m_window)
        return false;
    for (int open = 0; open < MaxOpenDialogs; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_window || !modal->close())
            break;
    }
    return m_window->close();
}

void InstanceChannel::activateWindow() {
    if (m_window->isMinimized())
        m_window->showNormal();
    else if (!m_window->isVisible())
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool InstanceChannel::isAnotherInstanceRunning(const QString& title) const {
    if (isListening() && title == m_servedTitle)
        return false; // only one copy can hold a name: this one
    QLocalSocket socket;
    return connectTo(socket, serverName(title));
}

QByteArray InstanceChannel::request(const QString& title, const QByteArray& line, int timeLimitMs) {
    if (m_requesting)
        return {};
    QLocalSocket socket;
    if (!connectTo(socket, serverName(title)))
        return {};
    m_requesting = true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        if (socket.canReadLine() || socket.bytesAvailable() > MaxRequestLength)
            loop.quit();
    });
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    socket.write(line + '\n');
    socket.flush();
    limit.start(timeLimitMs);
    if (!socket.canReadLine())
        loop.exec();
    m_requesting = false;
    return socket.canReadLine() ? socket.readLine(MaxRequestLength + 1).trimmed() : QByteArray();
}

InstanceChannel::CloseOutcome InstanceChannel::CloseWindowByTitle(const QString& title,
                                                                  int timeLimitMs) {
    const QString own = m_servedTitle;
    if (title == own)
        withdraw();
    CloseOutcome outcome = CloseOutcome::NoInstance;
    if (isAnotherInstanceRunning(title)) {
        const QByteArray reply = request(title, CloseRequest, timeLimitMs);
        if (reply == ClosedAnswer)
            outcome = CloseOutcome::Closed;
        else if (reply == RefusedAnswer)
            outcome = CloseOutcome::Refused;
        else // gone without a word counts as closed, still there as no answer
            outcome =
                isAnotherInstanceRunning(title) ? CloseOutcome::NoAnswer : CloseOutcome::Closed;
    }
    if (title == own)
        listen(own);
    return outcome;
}

bool InstanceChannel::ActivatePrevInstance(const QString& title, int timeLimitMs) {
    const QString own = m_servedTitle;
    const QString target = title.isEmpty() ? own : title;
    if (target.isEmpty())
        return false;
    if (target == own)
        withdraw();
    if (request(target, ActivateRequest, timeLimitMs) == ActivatedAnswer)
        return true;
    if (target == own)
        listen(own);
    return false;
}
