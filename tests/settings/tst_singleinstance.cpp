// SPDX-License-Identifier: MIT
#include "settings/gui/instancechannel.h"
#include "settings/gui/windowmenu.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for a helper to start under the sanitizers on a loaded machine; only reached
// when something is wrong.
constexpr int StartLimitMs = 60000;

using Outcome = InstanceChannel::CloseOutcome;

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void nothingRunning();
    void ownServerIsNotAnotherInstance();
    void idleCopyRunsShutDownAndFreesItsName();
    void idleCopyWithDialogClosesIt();
    void busyCopyRefusesThenComesToFront();
    void silentCopyTimesOut();
    void killedCopyLeavesNothingBehind();
    void simultaneousStartsGiveOnePrimary();
    void otherUserCannotPoseAsThisProgram();
    void otherUserCannotCloseThisProgram();
    void otherUserCannotTakeTheTitleFirst();
    void runtimeFolderIsPrivate_data();
    void runtimeFolderIsPrivate();
    void lockTakenAheadDecidesAsListening_data();
    void lockTakenAheadDecidesAsListening();

    void closeItemState_data();
    void closeItemState();
    void removeSystemMenuItem_data();
    void removeSystemMenuItem();

private:
    QProcess* startHelper(const QString& mode);
    // The helper receives the same folder as an argument, so the mere existence of a file there
    // tells the test which step the helper reached.
    QString marker(const char* name) const { return folder->filePath(QLatin1String(name)); }

    QString title;
    std::unique_ptr<QTemporaryDir> folder;
    // Owns the helper processes. The plain pointers handed out by startHelper() stay valid until
    // cleanup() clears this list.
    std::vector<std::unique_ptr<QProcess>> helpers;
};

void TestSingleInstance::init() {
    // Counts across all tests and data rows of this run. With process id 4711, the third call
    // gives the title "Kestrova test 4711 3".
    static int counter = 0;
    // A title of its own per test, so no other test run on this machine can answer.
    title = QStringLiteral("Kestrova test %1 %2")
                .arg(QCoreApplication::applicationPid())
                .arg(++counter);
    // Replacing the pointer deletes the previous test's folder. cleanup() has already ended the
    // helpers that were given its path.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestSingleInstance::cleanup() {
    for (auto& helper : helpers) {
        if (helper->state() != QProcess::NotRunning) {
            helper->kill();
            // kill() only requests the end. Waiting for it keeps the QProcess from being destroyed
            // while its process still runs, and keeps an old helper from overlapping the next
            // test.
            helper->waitForFinished(StartLimitMs);
        }
    }
    helpers.clear();
}

// Starts a helper copy and waits for its first line ("listening" or "taken").
QProcess* TestSingleInstance::startHelper(const QString& mode) {
    auto process = std::make_unique<QProcess>();
    // The helper's error output goes to the test's own, so it can be seen in the log and never
    // mixes with the lines the tests compare.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(INSTANCE_HELPER), {mode, title, folder->path()});
    // Stored before the wait, so cleanup() also ends a helper that never reports.
    helpers.push_back(std::move(process));
    QProcess* helper = helpers.back().get();
    QSignalSpy output(helper, &QProcess::readyReadStandardOutput);
    QSignalSpy finished(helper, &QProcess::finished);
    // A signal may announce only part of a line, hence the loop. It ends when a whole line is
    // buffered, the helper has finished, or nothing arrives within the limit. The helper is
    // returned in each case; without a line, the caller's comparison of readLine() fails. The wait
    // also runs this process's event loop, so a channel listening here can serve the helper
    // meanwhile.
    while (!helper->canReadLine() && finished.isEmpty() && output.wait(StartLimitMs)) {
    }
    return helper;
}

void TestSingleInstance::nothingRunning() {
    InstanceChannel channel;
    QVERIFY(!channel.isAnotherInstanceRunning(title));
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::NoInstance);
    QVERIFY(!channel.ActivatePrevInstance(title));
    QVERIFY(!channel.isListening());

    // A copy that looks for another while serving its own title goes on serving it. Its
    // socket is this user's alone, as the folder it lies in.
    QVERIFY(channel.listen(title));
    struct stat socket {};
    QVERIFY(::stat(QFile::encodeName(InstanceChannel::serverName(title)).constData(), &socket) ==
            0);
    QVERIFY(S_ISSOCK(socket.st_mode));
    QCOMPARE(socket.st_mode & 0777, unsigned(S_IRWXU));
    QVERIFY(!channel.ActivatePrevInstance());
    QVERIFY(channel.isListening());
    QCOMPARE(channel.title(), title);
}

void TestSingleInstance::ownServerIsNotAnotherInstance() {
    QWidget window;
    window.show();
    InstanceChannel channel;
    // The window is attached so that a close request wrongly sent to the channel itself would have
    // something to close.
    channel.setWindow(&window);
    QSignalSpy closeRequests(&channel, &InstanceChannel::closeRequested);
    QVERIFY(channel.listen(title));
    // The name is in use, but by the very channel that asks, and that does not count as another
    // instance.
    QVERIFY(!channel.isAnotherInstanceRunning(title));
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::NoInstance);
    QVERIFY(window.isVisible());
    QCOMPARE(closeRequests.size(), 0);
    QVERIFY(channel.isListening());
    QVERIFY(!InstanceChannel().listen(title)); // the name is still held
}

// The close request returns only once the other copy has run its shut-down, and by then the
// name is free for this copy.
void TestSingleInstance::idleCopyRunsShutDownAndFreesItsName() {
    QProcess* helper = startHelper(QStringLiteral("idle"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("listening"));
    InstanceChannel channel;
    QVERIFY(channel.isAnotherInstanceRunning(title));
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::Closed);
    // Checked without waiting: Closed must not be returned before the marker exists.
    QVERIFY(QFileInfo::exists(marker("shutdown")));
    QVERIFY(channel.listen(title)); // while the other copy is still ending
    QCOMPARE(helper->state(), QProcess::Running);
    // The helper is still running up to this point, which proves that the name was released before
    // the process ended. Only then is its standard input closed and a normal exit awaited.
    helper->closeWriteChannel();
    QVERIFY(helper->waitForFinished(StartLimitMs));
    QCOMPARE(helper->exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper->exitCode(), 0);
}

void TestSingleInstance::idleCopyWithDialogClosesIt() {
    QProcess* helper = startHelper(QStringLiteral("dialog"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("listening"));
    InstanceChannel channel;
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::Closed);
    QVERIFY(QFileInfo::exists(marker("shutdown")));
    QSignalSpy output(helper, &QProcess::readyReadStandardOutput);
    // The first line has already been read, so this waits for the second one, printed when the
    // dialog has ended. The marker check above does not cover that.
    while (!helper->canReadLine() && output.wait(StartLimitMs)) {
    }
    QCOMPARE(helper->readLine().trimmed(), QByteArray("dialog ended"));
}

void TestSingleInstance::busyCopyRefusesThenComesToFront() {
    QProcess* helper = startHelper(QStringLiteral("busy"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("listening"));
    InstanceChannel channel;
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::Refused);
    // A refusal must leave the other copy untouched: no shut-down has run, and it can still be
    // found and activated.
    QVERIFY(!QFileInfo::exists(marker("shutdown")));
    QVERIFY(channel.isAnotherInstanceRunning(title));
    QVERIFY(channel.ActivatePrevInstance(title));
    // Activation is confirmed by the other copy, so its marker is already there when the call
    // returns true.
    QVERIFY(QFileInfo::exists(marker("activated")));
    QCOMPARE(helper->state(), QProcess::Running);
}

// A copy that holds the name but never answers leaves the caller waiting only for the limit.
void TestSingleInstance::silentCopyTimesOut() {
    QProcess* helper = startHelper(QStringLiteral("mute"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("listening"));
    InstanceChannel channel;
    QVERIFY(channel.isAnotherInstanceRunning(title));
    // The helper can be found but does not reply within 200 ms. That gives NoAnswer and not
    // NoInstance, so a caller can tell a hanging copy from none at all.
    QCOMPARE(channel.CloseWindowByTitle(title, 200), Outcome::NoAnswer);
    QVERIFY(!channel.ActivatePrevInstance(title, 200));
    QCOMPARE(helper->state(), QProcess::Running);
}

void TestSingleInstance::killedCopyLeavesNothingBehind() {
    QProcess* helper = startHelper(QStringLiteral("idle"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("listening"));
    ::kill(static_cast<pid_t>(helper->processId()), SIGKILL);
    // The process must be gone before the name is tried; until then it may still hold it.
    QVERIFY(helper->waitForFinished(StartLimitMs));
    InstanceChannel channel;
    QVERIFY(!channel.isAnotherInstanceRunning(title));
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::NoInstance);
    QVERIFY(channel.listen(title));
}

void TestSingleInstance::simultaneousStartsGiveOnePrimary() {
    constexpr int Copies = 8;
    std::vector<QProcess*> started;
    for (int i = 0; i < Copies; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // startHelper() is not used here, as it waits for each helper's first line and the starts
        // would no longer overlap.
        process->start(QStringLiteral(INSTANCE_HELPER),
                       {QStringLiteral("idle"), title, folder->path()});
        started.push_back(process.get());
        helpers.push_back(std::move(process));
    }
    int primaries = 0;
    for (QProcess* copy : started) {
        QSignalSpy output(copy, &QProcess::readyReadStandardOutput);
        QSignalSpy finished(copy, &QProcess::finished);
        // Copies further down the list may report while this one is awaited. Their output stays
        // buffered in their QProcess, and testing canReadLine() first picks it up without another
        // signal.
        while (!copy->canReadLine() && finished.isEmpty() && output.wait(StartLimitMs)) {
        }
        const QByteArray line = copy->readLine().trimmed();
        // Any other text, including the empty line of a helper that never reported, fails the test
        // and is shown in the message.
        QVERIFY2(line == "listening" || line == "taken", line.constData());
        primaries += line == "listening" ? 1 : 0;
    }
    // One of the eight copies must say "listening" and the other seven "taken". Zero would mean
    // they blocked each other, and two that the name was granted twice.
    QCOMPARE(primaries, 1);
}

// The socket names are not guarded by file permissions: a process of another user that takes
// the name is not taken for a running copy, whatever it answers.
void TestSingleInstance::otherUserCannotPoseAsThisProgram() {
    if (geteuid() != 0)
        QSKIP("needs root to run a helper as another user");
    QProcess* helper = startHelper(QStringLiteral("squat"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("listening"));
    InstanceChannel channel;
    QVERIFY(!channel.isAnotherInstanceRunning(title));
    QVERIFY(!channel.ActivatePrevInstance(title));
    // The outcome is the same as with nobody there, although the helper has reported that it is
    // listening.
    QCOMPARE(channel.CloseWindowByTitle(title), Outcome::NoInstance);
}

void TestSingleInstance::otherUserCannotCloseThisProgram() {
    if (geteuid() != 0)
        QSKIP("needs root to run a helper as another user");
    QWidget window;
    window.show();
    InstanceChannel channel;
    channel.setWindow(&window);
    QSignalSpy closeRequests(&channel, &InstanceChannel::closeRequested);
    QVERIFY(channel.listen(title));
    // The event loop runs inside this call while it waits for output, which lets the channel here
    // handle the intruder's connection. The line "disconnected" then shows that the exchange is
    // over, so the checks below are not too early.
    QProcess* helper = startHelper(QStringLiteral("intrude"));
    QCOMPARE(helper->readLine().trimmed(), QByteArray("disconnected"));
    QCOMPARE(closeRequests.size(), 0);
    QVERIFY(window.isVisible());
}

// Another user who takes every name it can for the title before the program starts keeps
// neither the program from serving it nor a second copy from finding the first.
void TestSingleInstance::otherUserCannotTakeTheTitleFirst() {
    if (geteuid() != 0)
        QSKIP("needs root to run a helper as another user");
    QProcess* squatter = startHelper(QStringLiteral("squat"));
    QCOMPARE(squatter->readLine().trimmed(), QByteArray("listening"));
    InstanceChannel channel;
    QVERIFY(channel.listen(title));
    // This copy starts while both the squatter and the channel above are active, and has to
    // recognise the latter as the holder of the title.
    QProcess* second = startHelper(QStringLiteral("idle"));
    QCOMPARE(second->readLine().trimmed(), QByteArray("taken"));
    // A separate channel object finds the one listening in this same process. What counts as a
    // channel's own server depends on the object, not on the process.
    QVERIFY(InstanceChannel().isAnotherInstanceRunning(title));
}

void TestSingleInstance::runtimeFolderIsPrivate_data() {
    QTest::addColumn<QString>("session"); // "<unset>", or the mode of a folder to name
    QTest::addColumn<bool>("sessionUsed");
    QTest::newRow("private session folder") << "0700" << true;
    QTest::newRow("session folder others can enter") << "0755" << false;
    QTest::newRow("unset") << "<unset>" << false;
}

// The socket lives in a folder only this user can enter: the session's runtime folder when it
// is private, else a private folder the program makes in the temporary folder.
void TestSingleInstance::runtimeFolderIsPrivate() {
    QFETCH(QString, session);
    QFETCH(bool, sessionUsed);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QString named = folder->filePath(QStringLiteral("runtime"));
    if (session == QLatin1String("<unset>")) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        QVERIFY(QDir().mkpath(named));
        // The mode is set explicitly because the one mkpath() leaves depends on the umask. The
        // text is read as octal, so "0700" becomes 448 in decimal.
        QVERIFY(::chmod(QFile::encodeName(named).constData(), session.toUInt(nullptr, 8)) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(named));
    }
    // Both values are taken while the changed environment is in place.
    const QString used = InstanceChannel::runtimeFolder();
    const QString socket = InstanceChannel::serverName(title);
    // Put back before the checks, because a failing check returns from the function at once.
    qputenv("XDG_RUNTIME_DIR", saved);

    // For user id 1000 this is "kestrova-1000" in the temporary folder. The id keeps the folders
    // of different users apart.
    const QString fallback =
        QDir(QDir::tempPath()).filePath(QStringLiteral("kestrova-%1").arg(geteuid()));
    QCOMPARE(used, sessionUsed ? named : fallback);
    struct stat info {};
    // lstat() does not follow links, so a symbolic link in place of the folder would fail the
    // directory check below.
    QVERIFY(::lstat(QFile::encodeName(used).constData(), &info) == 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, geteuid());
    // The mask keeps the bits for group and others. 0700 leaves 0, while 0755 would leave 055 and
    // fail.
    QCOMPARE(info.st_mode & 077, 0u);
    QVERIFY(socket.startsWith(used + QLatin1Char('/')));
}

void TestSingleInstance::lockTakenAheadDecidesAsListening_data() {
    QTest::addColumn<QString>("other"); // the helper running before: "" none, or its mode
    QTest::addColumn<bool>("sameTitle");
    QTest::newRow("nothing running") << "" << true;
    QTest::newRow("idle copy asked to close in between") << "idle" << true;
    QTest::newRow("copy that never answers") << "mute" << true;
    QTest::newRow("taken for another title") << "" << false;
}

// The lock taken ahead of serving decides as serving would have: with nothing running the
// title is served with it and no later copy can take it; a copy that ran when it was tried
// and has closed since does not keep this one from serving; a copy that holds the title does;
// taken for another title, that title is let go and this one served.
void TestSingleInstance::lockTakenAheadDecidesAsListening() {
    QFETCH(QString, other);
    QFETCH(bool, sameTitle);
    QProcess* running = other.isEmpty() ? nullptr : startHelper(other);
    if (running)
        QCOMPARE(running->readLine().trimmed(), QByteArray("listening"));
    const QString served = title;
    InstanceChannel::lockTitleAhead(sameTitle ? served : served + QStringLiteral(" other"));
    InstanceChannel channel;
    QVERIFY(!channel.isListening()); // nothing is served before listen()
    if (other == QLatin1String("idle"))
        QCOMPARE(channel.CloseWindowByTitle(served), Outcome::Closed);
    if (other == QLatin1String("mute")) {
        QVERIFY(!channel.listen(served));
        ::kill(static_cast<pid_t>(running->processId()), SIGKILL);
        QVERIFY(running->waitForFinished(StartLimitMs));
    }
    QVERIFY(channel.listen(served));
    QVERIFY(InstanceChannel().isAnotherInstanceRunning(served));
    QProcess* later = startHelper(QStringLiteral("idle"));
    QCOMPARE(later->readLine().trimmed(), QByteArray("taken"));
    if (!sameTitle) {
        title = served + QStringLiteral(" other");
        QProcess* another = startHelper(QStringLiteral("idle"));
        QCOMPARE(another->readLine().trimmed(), QByteArray("listening"));
    }
}

void TestSingleInstance::closeItemState_data() {
    QTest::addColumn<QString>("calls"); // "d" disables, "e" enables, in order
    QTest::addColumn<bool>("closes");
    QTest::newRow("never touched") << QString() << true;
    QTest::newRow("disabled") << QStringLiteral("d") << false;
    // Calls are not counted: one enable undoes two disables, and in the last row one disable
    // outweighs two enables. Only the latest call decides.
    QTest::newRow("disabled twice, enabled once") << QStringLiteral("dde") << true;
    QTest::newRow("enabled while enabled") << QStringLiteral("e") << true;
    QTest::newRow("disabled again") << QStringLiteral("ded") << false;
    QTest::newRow("enabled twice, disabled once") << QStringLiteral("eed") << false;
}

// While Close is unavailable every close request is refused, whether it comes from the window
// system (a close event) or from the program (close()), and the close button hint is off.
void TestSingleInstance::closeItemState() {
    QFETCH(QString, calls);
    QFETCH(bool, closes);
    QWidget window;
    window.show();
    // windowHandle() is null until the native window exists, so the window is shown before its
    // flags are read.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QChar call : calls)
        SetCloseItemEnabled(&window, call == u'e');
    QCOMPARE(IsCloseItemEnabled(&window), closes);
    QCOMPARE(window.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint), closes);

    // A new close event starts out accepted, so a refusal shows only if the handling of the event
    // explicitly ignores it.
    QCloseEvent fromWindowSystem;
    QCoreApplication::sendEvent(&window, &fromWindowSystem);
    QCOMPARE(fromWindowSystem.isAccepted(), closes);
    // Makes sure close() starts from a visible window, whatever the event above did.
    window.show();
    QCOMPARE(window.close(), closes);
    QCOMPARE(window.isVisible(), !closes);
}

void TestSingleInstance::removeSystemMenuItem_data() {
    QTest::addColumn<int>("index");
    // True where removing the item must fix the window's size. That holds for 0, 2 and 4; the
    // other items and the indexes just outside the table, -1 and 6, must change nothing.
    QTest::addColumn<bool>("fixed");
    QTest::newRow("Restore") << 0 << true;
    QTest::newRow("Move") << 1 << false;
    QTest::newRow("Size") << 2 << true;
    QTest::newRow("Minimize") << 3 << false;
    QTest::newRow("Maximize") << 4 << true;
    QTest::newRow("Close") << 5 << false;
    QTest::newRow("below the table") << -1 << false;
    QTest::newRow("above the table") << 6 << false;
}

void TestSingleInstance::removeSystemMenuItem() {
    QFETCH(int, index);
    QFETCH(bool, fixed);
    QWidget window;
    window.resize(320, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Qt::WindowFlags before = window.windowFlags();
    RemoveSystemMenuItem(&window, index);
    // Qt hides a widget when its window flags are changed, so the window has to be visible again
    // after the call.
    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), QSize(320, 200));
    if (!fixed) {
        QCOMPARE(window.windowFlags(), before);
        QVERIFY(window.minimumSize() != window.maximumSize());
        return;
    }
    // Equal minimum and maximum sizes leave no room for resizing, and they must match the size the
    // window had before the call.
    QCOMPARE(window.minimumSize(), QSize(320, 200));
    QCOMPARE(window.maximumSize(), QSize(320, 200));
    // Only the maximize button goes. The minimize and close buttons must survive the change of
    // flags.
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// The tests create widgets, so this main function sets up a full QApplication.
QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
