// SPDX-License-Identifier: MIT
#include "platform/readinesshub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <unistd.h>

namespace {

// A pipe whose read end the hub watches; both ends closed on destruction.
struct Pipe {
    int readFd = -1;
    int writeFd = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            readFd = fds[0];
            writeFd = fds[1];
        }
    }
    ~Pipe() { closeBoth(); }
    void closeBoth() {
        if (readFd >= 0)
            ::close(readFd);
        if (writeFd >= 0)
            ::close(writeFd);
        readFd = writeFd = -1;
    }
    void put() const { QCOMPARE(::write(writeFd, "x", 1), ssize_t(1)); }
    void take() const {
        char c;
        QCOMPARE(::read(readFd, &c, 1), ssize_t(1));
    }
};

// Lets the event loop run for a while, so that whatever the hub has to report is reported.
void turnLoop(int ms = 50) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

} // namespace

class TestReadinessHub : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportsOnlyEnabledDevices();
    void callMayRemoveAnotherReadyDevice();
    void reusedDescriptorIsNotTakenForTheOldOne();
};

// Level-triggered while enabled; nothing at all while disabled, not even a hang-up.
void TestReadinessHub::reportsOnlyEnabledDevices() {
    ReadinessHub hub;
    QVERIFY(hub.isValid());
    Pipe pipe;
    int calls = 0;
    QVERIFY(hub.add(pipe.readFd, [&calls] { ++calls; }));
    QVERIFY(!hub.add(pipe.readFd, [] {}));
    pipe.put();
    turnLoop();
    QCOMPARE(calls, 0); // added, not yet enabled

    hub.setEnabled(pipe.readFd, true);
    turnLoop();
    QVERIFY(calls >= 2); // not read: reported again at each turn

    pipe.take();
    calls = 0;
    turnLoop();
    QCOMPARE(calls, 0);

    hub.setEnabled(pipe.readFd, false);
    pipe.put();
    ::close(pipe.writeFd); // a hang-up as well
    pipe.writeFd = -1;
    turnLoop();
    QCOMPARE(calls, 0);

    hub.setEnabled(pipe.readFd, true);
    turnLoop();
    QVERIFY(calls >= 1);

    hub.remove(pipe.readFd);
    QVERIFY(!hub.contains(pipe.readFd));
    calls = 0;
    turnLoop();
    QCOMPARE(calls, 0);
}

// Two devices ready in the same turn: the first one's call removes the second, which is then
// not called.
void TestReadinessHub::callMayRemoveAnotherReadyDevice() {
    ReadinessHub hub;
    Pipe first;
    Pipe second;
    int firstCalls = 0;
    int secondCalls = 0;
    const auto removeOther = [&](int& own, const Pipe& self, int other) {
        ++own;
        self.take();
        hub.remove(other);
    };
    QVERIFY(hub.add(first.readFd, [&] { removeOther(firstCalls, first, second.readFd); }));
    QVERIFY(hub.add(second.readFd, [&] { removeOther(secondCalls, second, first.readFd); }));
    hub.setEnabled(first.readFd, true);
    hub.setEnabled(second.readFd, true);
    first.put();
    second.put();
    turnLoop();
    QCOMPARE(firstCalls + secondCalls, 1);
}

// A call closes another ready device and a new one gets its descriptor number in the same
// turn: the report of the old device is not given to the new one.
void TestReadinessHub::reusedDescriptorIsNotTakenForTheOldOne() {
    ReadinessHub hub;
    Pipe first;
    auto second = std::make_unique<Pipe>();
    std::unique_ptr<Pipe> third;
    int thirdCalls = 0;
    bool reused = false;
    const int secondFd = second->readFd;
    const auto replaceSecond = [&] {
        if (third)
            return;
        hub.remove(secondFd);
        second.reset();
        third = std::make_unique<Pipe>();
        reused = third->readFd == secondFd;
        QVERIFY(hub.add(third->readFd, [&thirdCalls] { ++thirdCalls; }));
        hub.setEnabled(third->readFd, true);
    };
    QVERIFY(hub.add(first.readFd, replaceSecond));
    QVERIFY(hub.add(secondFd, replaceSecond));
    hub.setEnabled(first.readFd, true);
    hub.setEnabled(secondFd, true);
    first.put();
    second->put();
    turnLoop();
    if (!reused)
        QSKIP("the new pipe did not get the closed descriptor's number");
    QCOMPARE(thirdCalls, 0); // the new pipe never had input
}

QTEST_GUILESS_MAIN(TestReadinessHub)
#include "tst_readinesshub.moc"
