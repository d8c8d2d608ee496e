// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

// How one running copy of the program finds another and asks it to close or to come to the
// front. Each copy serves requests on a local socket named after its application title, in
// the user's private runtime folder ($XDG_RUNTIME_DIR, or a 0700 folder "kestrova-<uid>" in
// the temporary folder that the program makes when that is unset): no other user can reach
// the socket or take its name first. Which copy serves a title is decided by a lock file
// beside the socket, taken before the socket is made: only one copy can hold it, and the lock
// of a copy that died counts as free, so its socket is removed and made again.
//
// Requests are single lines: "close" is answered "closed" once the receiving copy has run its
// shut-down (or "refused" when its window would not close), "activate" is answered
// "activated" once its window is in front.
//
// Start-up uses it like this (the new copy does not serve its title before):
//     channel.setWindow(mainWindow);
//     if (channel.isAnotherInstanceRunning(title)) {
//         if (programming == "Yes") { if (channel.ActivatePrevInstance(title)) end this copy; }
//         else channel.CloseWindowByTitle(title);
//     }
//     channel.listen(title);
class InstanceChannel : public QObject {
    Q_OBJECT

public:
    enum class CloseOutcome {
        NoInstance, // no copy serves that title
        Closed,     // it ran its shut-down and answered
        Refused,    // its window refused to close (its Close command is disabled)
        NoAnswer    // it did not answer within the time limit
    };

    static constexpr int DefaultTimeLimitMs = 10000;

    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Serves requests under title. False when another copy already serves it (or the socket
    // cannot be made); this channel then serves nothing.
    bool listen(const QString& title);

    // Starts taking the lock that decides which copy serves title, in the background, so that
    // its wait for the disk overlaps what the program does before it serves. The next
    // listen() of any channel waits for that attempt: for the same title it serves with the
    // lock so taken (or, when it was not to be had, tries again as it always does); for another
    // title it lets the lock go first. Nothing is served before listen(), so no other copy can
    // find this one any earlier. Called before the channel that uses it listens.
    static void lockTitleAhead(const QString& title);
    // While the lock for title is still being taken ahead: arranges for `then` to be called
    // from this thread's event loop, in context's thread, once the attempt has ended, and
    // returns true, so that the caller can listen then without waiting for the disk. False
    // when no such attempt is under way (ended already, or none for title): listen() now.
    static bool whenLockedAhead(const QString& title, QObject* context, std::function<void()> then);
    // Stops serving, so this copy can no longer be found; requests being answered finish.
    void withdraw();
    bool isListening() const;
    QString title() const { return m_servedTitle; }

    // The window requests act on: "close" closes it (its close event decides), "activate"
    // shows it normal if minimised, raises and activates it.
    void setWindow(QWidget* window);
    // Replace the window's default handling: the close handler returns whether the copy
    // closed, the activate handler brings the copy to the front.
    void setCloseHandler(std::function<bool()> handler);
    void setActivateHandler(std::function<void()> handler);
    // A close handler that may answer later, for a copy that can close only once a step of
    // its own has ended: it is given the function to call, once, with whether the copy closed.
    // The answer goes back when that function is called; the asking copy waits until then or
    // until its time limit. Replaces the close handler above.
    using CloseAnswer = std::function<void(bool closed)>;
    void setDeferredCloseHandler(std::function<void(CloseAnswer)> handler);

    // Whether a copy other than this one serves title.
    bool isAnotherInstanceRunning(const QString& title) const;

    // Asks the copy serving title to close and waits, with the events of this copy running,
    // until it has answered or the time limit has passed. This copy's own server is withdrawn
    // for the time of the request (so it cannot find itself) and restored afterwards.
    CloseOutcome CloseWindowByTitle(const QString& title, int timeLimitMs = DefaultTimeLimitMs);

    // Asks the copy serving this channel's title (or `title` when given) to come to the front.
    // True when it answered: the caller then ends this copy at once. False when none answered;
    // this copy's server is then as it was.
    bool ActivatePrevInstance(const QString& title = QString(),
                              int timeLimitMs = DefaultTimeLimitMs);

    // The socket used for title (a path in the runtime folder) and the lock file that decides
    // which copy serves it. Empty when no private runtime folder can be had.
    static QString serverName(const QString& title);
    static QString lockFilePath(const QString& title);
    // The private runtime folder, made when missing; empty when none can be had (the one
    // named by $XDG_RUNTIME_DIR or found in the temporary folder is not this user's own).
    static QString runtimeFolder();

Q_SIGNALS:
    // Emitted on the receiving side before the request is acted on.
    void closeRequested();
    void activateRequested();

private:
    void acceptConnections();
    void serve(QLocalSocket* socket);
    QByteArray answer(const QByteArray& request);
    void answerLater(QLocalSocket* socket);
    bool closeWindow();
    void activateWindow();
    QByteArray request(const QString& title, const QByteArray& line, int timeLimitMs);

    QLocalServer* m_server = nullptr;
    std::unique_ptr<QLockFile> m_lock;
    QString m_servedTitle;
    QPointer<QWidget> m_window;
    std::function<bool()> m_closeHandler;
    std::function<void(CloseAnswer)> m_deferredCloseHandler;
    std::function<void()> m_activateHandler;
    bool m_requesting = false;
};
