// SPDX-License-Identifier: MIT
#include "fixtures/portmaptext.h"
#include "fixtures/pseudoterminal.h"
#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "platform/qserialportline.h"
#include "platform/readinesshub.h"
#include "platform/serialport.h"
#include "support/childprocess.h"
#include "support/testfiles.h"
#include "support/unprivileged.h"
#include "unitsim/unitsim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Maps COM1 to path (and nothing else) in the settings file.
void mapCom1(const QString& path) {
    // A failed QVERIFY returns from this helper only, so the calling test runs on with COM1 not
    // mapped. A caller that must stop there has to look at QTest::currentTestFailed() itself.
    QVERIFY(writeSettingsFile(portMapText({QStringLiteral("COM1=") + path})));
}

// Starts the simulated unit, maps COM1 to it and opens `port` there.
bool openOnUnit(UnitSim& sim, SerialPortControl& port) {
    // The order matters: the unit has to be started before its slavePath() can go into the
    // mapping, and the short circuit leaves the settings file unwritten when the start fails. The
    // result is a bool so that the calling test can stop with its own QVERIFY.
    if (!sim.start() ||
        !writeSettingsFile(portMapText({QStringLiteral("COM1=") + sim.slavePath()})))
        return false;
    // The number has to be chosen before opening, because setCommPort() is ignored on an open
    // port.
    port.setCommPort(1);
    return port.setPortOpen(true);
}

// Returns 256 * repeat bytes, the values 0 to 255 in ascending order and then over again, so lost,
// doubled or swapped bytes show up in a plain comparison. A repeat of 1024 gives 262144 bytes.
QByteArray allByteValues(int repeat) {
    QByteArray bytes;
    for (int r = 0; r < repeat; ++r)
        for (int v = 0; v < 256; ++v)
            bytes.append(char(v));
    return bytes;
}

} // namespace

// The tests reach a device by number: a mapping is written first, then the control gets its
// number, then it is opened. Both ends of the line live in this process for the pseudo-terminal
// tests, so waiting has to go through QTRY_ macros or qWait(), which keep the event loop running.
class TestSerialPort : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // mapping written by one row cannot decide what the next one opens.
    void cleanup() { QFile::remove(AppPaths::iniFilePath()); }

    // Targets without a leading slash are names inside a temporary folder; openFailures() creates
    // something there just for "file" and "dir". A row with any other relative name therefore
    // tests a path that does not exist.
    void openFailures_data() {
        QTest::addColumn<QString>("target"); // what COM1 is mapped to
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("missing path")
            << "missing" << int(SerialPortControl::ErrNoSuchDevice) << "no such device";
        QTest::newRow("regular file")
            << "file" << int(SerialPortControl::ErrOther) << "is not a serial device";
        QTest::newRow("directory")
            << "dir" << int(SerialPortControl::ErrOther) << "is not a serial device";
        QTest::newRow("/dev/null")
            << "/dev/null" << int(SerialPortControl::ErrOther) << "is not a serial device";
        QTest::newRow("path through a missing folder")
            << "missing/tty" << int(SerialPortControl::ErrNoSuchDevice) << "no such device";
    }

    void openFailures() {
        QFETCH(QString, target);
        QFETCH(int, number);
        QFETCH(QString, textPart);
        QTemporaryDir dir;
        QString path = target;
        // An absolute target is used as it stands. "missing/tty" becomes a path in the temporary
        // folder whose parent is absent too, which has to give the same error as a missing last
        // component.
        if (!target.startsWith(QLatin1Char('/')))
            path = dir.filePath(target);
        // The regular file is created empty. It exists and can be opened like any file, so the
        // refusal has to come from its not being a serial device.
        if (target == QLatin1String("file")) {
            QVERIFY(writeFile(path, {}));
        } else if (target == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(path));
        }
        mapCom1(path);
        SerialPortControl port;
        port.setCommPort(1);
        QVERIFY(!port.setPortOpen(true));
        QVERIFY(!port.portOpen());
        QCOMPARE(port.errorNumber(), number);
        // The expected class is worked out from the number: codes up to and including 8020 count
        // as port errors, those above do not. A new code on the other side of that limit changes
        // what this line demands.
        QCOMPARE(SerialPortControl::isPortError(number), number <= 8020);
        // The text has to name the port number, the path behind it and the reason, since a user
        // may know the device by either name.
        QVERIFY2(port.errorText().contains(QLatin1String("COM1")), qPrintable(port.errorText()));
        QVERIFY2(port.errorText().contains(path), qPrintable(port.errorText()));
        QVERIFY2(port.errorText().contains(textPart), qPrintable(port.errorText()));
        // Clearing has to reset number and text together; a number of 0 with an old text left over
        // would fail here.
        port.clearError();
        QCOMPARE(port.errorNumber(), 0);
        QVERIFY(port.errorText().isEmpty());
    }

    void numberWithoutDevice() {
        // COM1 is mapped to something that exists but is no serial device, so falling back to
        // another port's mapping would give a different error from the one expected for COM5.
        mapCom1(QStringLiteral("/dev/null"));
        SerialPortControl port;
        port.setCommPort(5);
        QVERIFY(!port.setPortOpen(true));
        QCOMPARE(port.errorNumber(), int(SerialPortControl::ErrNoSuchDevice));
        QCOMPARE(port.errorText(), QStringLiteral("COM5 has no serial device."));
    }

    // Joining the device's group helps only when that group may read and write it and is
    // not "root"; otherwise the text says that an administrator has to give the device away.
    void noPermission_data() {
        // The mode decides as much as the group: each row leaves the last octal digit 0, so a user
        // who is neither owner nor group member has no access at all.
        QTest::addColumn<QString>("group"); // empty: as the pseudo-terminal comes
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("advice");
        // This is the one row in which joining the group would help: 0660 gives the group both
        // read and write, and the group is not root.
        QTest::newRow("group may read and write")
            << "dialout" << 0660 << "membership of the group \"dialout\" that owns";
        QTest::newRow("group root") << "root" << 0660 << "udev rule";
        // With 0620 a group member could write but not read, so membership would not be enough to
        // open the port both ways.
        QTest::newRow("group may only write") << "" << 0620 << "udev rule";
        QTest::newRow("group may do nothing") << "" << 0600 << "udev rule";
    }

    void noPermission() {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(QString, advice);
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        pty.collect();
        const QByteArray path = QFile::encodeName(pty.path);
        int number = 0;
        QString text;
        // Root and ordinary users need different ways to be refused. Root can set any group and
        // mode but is not stopped by them, so it hands the attempt to an unprivileged child; an
        // ordinary user takes away its own access instead.
        if (::geteuid() == 0) {
            if (!group.isEmpty()) {
                // An empty group skips the lookup and leaves the pseudo-terminal with the group it
                // was created with.
                const ::group* g = ::getgrnam(group.toLocal8Bit().constData());
                if (!g)
                    QSKIP("no such group on this machine");
                // The owner is set to root as well, so that the unprivileged child does not pass
                // as the owner and the group and other bits decide.
                QVERIFY(::chown(path.constData(), 0, g->gr_gid) == 0);
            }
            QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
            openAsUnprivilegedUser(pty.path, &number, &text);
        } else {
            // Without root the group cannot be chosen, so just the row where the group may do
            // nothing is run. openWithoutAccess() then sets mode 0 rather than 0600; the group has
            // no rights under either, and the advice is the same.
            if (mode != 0600)
                QSKIP("only root can give the device another group");
            openWithoutAccess(pty.path, &number, &text);
        }
        // The checks in the two helpers return from the helper alone. Without this test a failure
        // there would go on with number 0 and an empty text and report further failures that hide
        // the first.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(number, int(SerialPortControl::ErrNoPermission));
        QVERIFY2(text.contains(advice), qPrintable(text));
        // Holds for all rows: whatever the mode, the text must not suggest joining the root group.
        QVERIFY2(!text.contains(QLatin1String("group \"root\"")), qPrintable(text));
        QVERIFY2(text.contains(pty.path), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("COM1")), qPrintable(text));
    }

private:
    // The helpers stand in a plain private section because Qt Test would run private slots without
    // arguments as tests. number and text are written only after the checks have passed.
    void openWithoutAccess(const QString& path, int* number, QString* text) {
        // Mode 0 shuts out the owner too, which works because this path is taken only when the
        // test does not run as root.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        mapCom1(path);
        SerialPortControl port;
        port.setCommPort(1);
        QVERIFY(!port.setPortOpen(true));
        *number = port.errorNumber();
        *text = port.errorText();
    }

    // Root may open anything, so the attempt runs in a child process that has become
    // "nobody"; the device reaches it through the in-process port override.
    void openAsUnprivilegedUser(const QString& path, int* number, QString* text) {
        // The child can hand back nothing but bytes, so the outcome is packed as the error number,
        // a newline and the error text, for example "0" and an empty text after an open that
        // should have failed.
        const QByteArray result = runAsNobody([&path] {
            PortMap::setOverride(1, path);
            SerialPortControl port;
            port.setCommPort(1);
            const bool opened = port.setPortOpen(true);
            return QByteArray::number(opened ? 0 : port.errorNumber()) + '\n' +
                   port.errorText().toUtf8();
        });
        // The split is at the first newline, so the text may hold more of them. A position of 0 or
        // -1 means that no number came back, and the raw bytes are shown as the failure message.
        const qsizetype newline = result.indexOf('\n');
        QVERIFY2(newline > 0, result.constData());
        *number = result.left(newline).toInt();
        *text = QString::fromUtf8(result.mid(newline + 1));
    }

private Q_SLOTS:
    void busyWhenHeldByAnotherControl() {
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        pty.collect();
        mapCom1(pty.path);
        SerialPortControl first;
        first.setCommPort(1);
        QVERIFY2(first.setPortOpen(true), qPrintable(first.errorText()));
        SerialPortControl second;
        second.setCommPort(1);
        QVERIFY(!second.setPortOpen(true));
        QCOMPARE(second.errorNumber(), int(SerialPortControl::ErrPortBusy));
        QVERIFY2(second.errorText().contains(pty.path), qPrintable(second.errorText()));
        // The second control is reused on purpose: after a refusal it has to be able to open the
        // same number as soon as the first lets go, without being set up again.
        first.setPortOpen(false);
        QVERIFY2(second.setPortOpen(true), qPrintable(second.errorText()));
    }

    // One device, one user: a second opener is refused under any name of the device (a
    // symbolic link, the path through another folder), whoever it is, root included, and
    // gets the device once the first has closed it.
    void busyUnderAnotherName_data() {
        // "link" and "detour" give a different string for the same device, while "same" is the
        // control case; a lock tied to the path text would pass the last and fail the others.
        QTest::addColumn<QString>("name"); // how the second opener names the device
        QTest::addColumn<bool>("unprivileged");
        QTest::newRow("a symbolic link") << "link" << false;
        QTest::newRow("through another folder") << "detour" << false;
        QTest::newRow("the same name") << "same" << false;
        QTest::newRow("a symbolic link, unprivileged user") << "link" << true;
        QTest::newRow("the same name, unprivileged user") << "same" << true;
    }

    void busyUnderAnotherName() {
        QFETCH(QString, name);
        QFETCH(bool, unprivileged);
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        SharedFolder folder;
        QVERIFY(folder.isValid());
        QString second = pty.path;
        if (name == QLatin1String("link")) {
            second = folder.filePath(QStringLiteral("unit"));
            QVERIFY(QFile::link(pty.path, second));
        } else if (name == QLatin1String("detour")) {
            // For a device /dev/pts/7 this gives /dev/pts/../pts/7, which leads to the same device
            // though the strings differ and no symbolic link is involved.
            second = QStringLiteral("/dev/pts/../pts/") + QFileInfo(pty.path).fileName();
        }
        // The device is opened up to everyone so that the second user gets as far as being refused
        // for a busy port; otherwise missing permission would be reported first.
        if (unprivileged && runsAsRoot())
            QVERIFY(::chmod(QFile::encodeName(pty.path).constData(), 0666) == 0);
        mapCom1(pty.path);
        SerialPortControl first;
        first.setCommPort(1);
        QVERIFY2(first.setPortOpen(true), qPrintable(first.errorText()));

        // The second opener uses COM2 through the override, so the COM1 mapping of the first stays
        // untouched. When the lambda runs in this process the override would outlast it, hence the
        // reset to an empty path before returning. The result has the number, newline and text
        // layout used above.
        const auto openSecond = [&second] {
            PortMap::setOverride(2, second);
            SerialPortControl port;
            port.setCommPort(2);
            const bool opened = port.setPortOpen(true);
            PortMap::setOverride(2, QString());
            return QByteArray::number(opened ? 0 : port.errorNumber()) + '\n' +
                   port.errorText().toUtf8();
        };
        const QByteArray refused = unprivileged ? runUnprivileged(openSecond) : openSecond();
        QVERIFY2(refused.startsWith(QByteArray::number(SerialPortControl::ErrPortBusy) + '\n'),
                 refused.constData());
        // The same words whichever name the other program opened it by.
        QVERIFY2(refused.endsWith(": " + qt_error_string(EBUSY).toUtf8() +
                                  ". Another program holds it."),
                 refused.constData());
        // The refusal has to name the device as the second opener knows it, not by the path the
        // first one used.
        QVERIFY2(refused.contains(QFile::encodeName(second)), refused.constData());

        first.setPortOpen(false);
        // The same attempt is repeated, so the only difference from the refused one is that the
        // first control has closed. A leading "0" line stands for an open that succeeded.
        const QByteArray opened = unprivileged ? runUnprivileged(openSecond) : openSecond();
        QVERIFY2(opened.startsWith("0\n"), opened.constData());
    }

    void openCloseAndPortNumber() {
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        pty.collect();
        mapCom1(pty.path);
        SerialPortControl port;
        QVERIFY(port.setPortOpen(false)); // closing a closed port is harmless
        port.setCommPort(1);
        QCOMPARE(port.commPort(), 1);
        QVERIFY(port.setPortOpen(true));
        QVERIFY(port.portOpen());
        QVERIFY(port.setPortOpen(true)); // already open
        port.setCommPort(2);             // ignored while open
        QCOMPARE(port.commPort(), 1);
        QVERIFY(port.setPortOpen(false));
        QVERIFY(!port.portOpen());
        QVERIFY(port.setPortOpen(false));
        // Once the port is closed the number can be changed again, so the earlier refusal depended
        // on the open state and not on the port having been used.
        port.setCommPort(2);
        QCOMPARE(port.commPort(), 2);
    }

    // Each row starts from an open port at 19200. Rows that expect 19200 hold text that cannot be
    // used, and there the whole text is rejected: "57600,X,8,1" has a valid speed but must not
    // apply it.
    void speedChangeWhileOpen_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("speed");
        QTest::newRow("57600") << "57600,N,8,1" << 57600;
        QTest::newRow("115200") << "115200,N,8,1" << 115200;
        QTest::newRow("back to 9600") << "9600,N,8,1" << 9600;
        QTest::newRow("unusable text keeps the speed") << "0,N,8,1" << 19200;
        QTest::newRow("empty text keeps the speed") << "" << 19200;
        QTest::newRow("unknown parity keeps the speed") << "57600,X,8,1" << 19200;
        QTest::newRow("speed alone") << "57600" << 57600;
        QTest::newRow("blanks around fields") << " 115200 , N , 8 , 1 " << 115200;
    }

    void speedChangeWhileOpen() {
        QFETCH(QString, settings);
        QFETCH(int, speed);
        UnitSim sim;
        QVERIFY(sim.start());
        mapCom1(sim.slavePath());
        SerialPortControl port;
        port.setCommPort(1);
        port.setSettings(QStringLiteral("19200,N,8,1"));
        QVERIFY2(port.setPortOpen(true), qPrintable(port.errorText()));
        QCOMPARE(sim.programSpeed(), 19200);
        port.setSettings(settings);
        // settings() gives back the text exactly as set, blanks and unusable text included, while
        // the line keeps its last usable speed. The two can therefore disagree.
        QCOMPARE(port.settings(), settings);
        QCOMPARE(sim.programSpeed(), speed);
        QVERIFY(port.portOpen());
    }

    void speedSetBeforeOpenApplies() {
        UnitSim sim;
        QVERIFY(sim.start());
        mapCom1(sim.slavePath());
        SerialPortControl port;
        // A new control starts with this text, before any port number has been chosen.
        QCOMPARE(port.settings(), QStringLiteral("9600,N,8,1"));
        port.setCommPort(1);
        port.setSettings(QStringLiteral("115200,N,8,1"));
        QVERIFY(port.setPortOpen(true));
        QCOMPARE(sim.programSpeed(), 115200);
    }

    // The large row sends 1024 * 256 = 262144 bytes, more than the terminal takes in one go, so
    // the rest has to be written while the event loop runs.
    void roundTrip_data() {
        QTest::addColumn<int>("repeat");
        QTest::newRow("every byte value once") << 1;
        QTest::newRow("more than the terminal buffers") << 1024;
    }

    void roundTrip() {
        QFETCH(int, repeat);
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        pty.collect();
        mapCom1(pty.path);
        SerialPortControl port;
        port.setCommPort(1);
        port.setInputModeBinary();
        QVERIFY(port.setPortOpen(true));
        const QByteArray bytes = allByteValues(repeat);
        port.output(bytes);
        port.clearOutBuffer(); // must not drop what output() handed over
        // The size is waited for first and the content compared once afterwards, so a wrong byte
        // fails at once with a clear message instead of running into the ten second limit.
        QTRY_COMPARE_WITH_TIMEOUT(pty.fromProgram.size(), bytes.size(), 10000);
        QCOMPARE(pty.fromProgram, bytes);

        QSignalSpy arrived(&port, &SerialPortControl::dataArrived);
        QVERIFY(pty.send(allByteValues(1)));
        QTRY_COMPARE(port.inBufferCount(), 256);
        // The 256 bytes may come in several portions, each with its own signal, so a fixed count
        // would make the test depend on timing.
        QVERIFY(arrived.count() >= 1);
        // input() takes everything and empties the buffer: the count after it is 0 and a second
        // call returns nothing.
        QCOMPARE(port.input(), allByteValues(1));
        QCOMPARE(port.inBufferCount(), 0);
        QVERIFY(port.input().isEmpty());
    }

    void clearInBufferDiscards() {
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        pty.collect();
        mapCom1(pty.path);
        SerialPortControl port;
        port.setCommPort(1);
        QVERIFY(port.setPortOpen(true));
        QVERIFY(pty.send("stale"));
        // All five bytes must be in the buffer before it is cleared; bytes still on their way
        // would turn up later and be counted with the new ones.
        QTRY_COMPARE(port.inBufferCount(), 5);
        port.clearInBuffer();
        QCOMPARE(port.inBufferCount(), 0);
        QVERIFY(pty.send("new"));
        QTRY_COMPARE(port.inBufferCount(), 3);
        QCOMPARE(port.input(), QByteArray("new"));
    }

    // What has come before a write, also what the driver still holds unread, goes; what comes
    // after it is kept.
    void discardReceivedDropsWhatCameBefore() {
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        mapCom1(pty.path);
        SerialPortControl port;
        port.setCommPort(1);
        QVERIFY(port.setPortOpen(true));
        QVERIFY(pty.send("read"));
        QTRY_COMPARE(port.inBufferCount(), 4);
        // The threshold of 100 is far above the 8 bytes sent in all, so "held" does not wake the
        // reader and stays where discardReceived() has to reach it.
        port.setWakeThreshold(100); // the next bytes stay with the driver
        QVERIFY(pty.send("held"));
        // pendingCount() covers both places: 4 bytes already read plus 4 with the driver make 8,
        // while inBufferCount() stays at 4.
        QTRY_COMPARE(port.pendingCount(), 8);
        QCOMPARE(port.inBufferCount(), 4);
        port.discardReceived();
        QCOMPARE(port.pendingCount(), 0);
        // Back to 1, or the five bytes of "after" would be held back as well and the wait below
        // would run out.
        port.setWakeThreshold(1);
        QVERIFY(pty.send("after"));
        QTRY_COMPARE(port.inBufferCount(), 5);
        QCOMPARE(port.input(), QByteArray("after"));
    }

    // A wake threshold holds dataArrived back until the bytes asked for are there, still
    // counts what it holds back, outlives a speed change, and a threshold of 1 ends it.
    void wakeThresholdHoldsBackArrivals() {
        PseudoTerminal pty;
        QVERIFY(pty.isOpen());
        mapCom1(pty.path);
        SerialPortControl port;
        port.setCommPort(1);
        port.setSettings(QStringLiteral("115200,N,8,1"));
        QVERIFY(port.setPortOpen(true));
        QSignalSpy arrived(&port, &SerialPortControl::dataArrived);
        // The threshold is set before the speed changes, so a speed change that reset it would let
        // the first 30 bytes through and fail the checks below.
        port.setWakeThreshold(40);
        port.setSettings(QStringLiteral("57600,N,8,1"));
        QVERIFY(pty.send(QByteArray(30, 'a')));
        QTRY_COMPARE(port.pendingCount(), 30);
        QTest::qWait(50); // far longer than 40 bytes take at 57600 bit/s
        QCOMPARE(arrived.count(), 0);
        QCOMPARE(port.inBufferCount(), 0);
        // 30 + 10 = 40 bytes reach the threshold exactly, so it counts as met at the number itself
        // and not one byte later. The held bytes come first, in their order.
        QVERIFY(pty.send(QByteArray(10, 'b')));
        QTRY_VERIFY(arrived.count() > 0);
        QCOMPARE(port.input(), QByteArray(30, 'a') + QByteArray(10, 'b'));
        QCOMPARE(port.pendingCount(), 0);

        port.setWakeThreshold(1);
        // Signals of the first part are dropped, so the count of 1 belongs to the single byte "x".
        arrived.clear();
        QVERIFY(pty.send("x"));
        QTRY_COMPARE(arrived.count(), 1);
        QCOMPARE(port.input(), QByteArray("x"));
    }

    // A device that sends as fast as it can (a unit flooding its ready reply): the line keeps
    // at most its limit unread and takes no more than its rate from the device, watched by
    // the event loop or by a readiness hub alike.
    void floodIsCappedAndPaced_data() {
        QTest::addColumn<bool>("throughHub");
        QTest::newRow("event loop") << false;
        QTest::newRow("readiness hub") << true;
    }

    void floodIsCappedAndPaced() {
        QFETCH(bool, throughHub);
        UnitSimConfig config;
        config.floodReady = true;
        UnitSim sim(config);
        QVERIFY(sim.start());
        // Declared before the line, the hub is destroyed after it, so the line does not outlive
        // the hub it was given.
        ReadinessHub hub;
        QSerialPortLine line(sim.slavePath());
        if (throughHub)
            line.setReadinessHub(&hub);
        QVERIFY2(line.open(LineSettings{}, QStringLiteral("COM1")), qPrintable(line.errorText()));
        // The clock starts before the request goes out and is read after the last bytes are taken,
        // so the measured time covers the whole transfer and the allowance is not set too low.
        QElapsedTimer clock;
        clock.start();
        line.write(QByteArray::fromHex("FFAA0061"));
        // Unread, the input stops at the limit.
        QTRY_COMPARE(line.bytesAvailable(), QSerialPortLine::InputLimit);
        // Reaching the limit is not enough: the unit goes on sending during these 50 ms and the
        // count must not move.
        QTest::qWait(50);
        QCOMPARE(line.bytesAvailable(), QSerialPortLine::InputLimit);
        // Read as it comes, it comes no faster than the rate.
        qint64 taken = line.readAll().size();
        QTimer reader;
        connect(&reader, &QTimer::timeout, this, [&] { taken += line.readAll().size(); });
        reader.start(2);
        // qWait() runs the event loop, which both the 2 ms reader and the line's own reading need;
        // a plain sleep would stop them.
        QTest::qWait(300);
        reader.stop();
        taken += line.readAll().size();
        const qint64 ms = clock.elapsed();
        // The lower bound shows that reading resumed after the full buffer was emptied. The upper
        // bound is one burst plus the rate, in bytes per second, times the time: after 400 ms,
        // ReadBurst + 0.4 * ReadRate.
        QVERIFY2(taken > QSerialPortLine::InputLimit &&
                     taken <= QSerialPortLine::ReadBurst + ms * QSerialPortLine::ReadRate / 1000,
                 qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(taken).arg(ms)));
        QVERIFY(line.isOpen());
        line.close();
    }

    // A control that has not been opened takes all of these calls without opening anything:
    // reading gives nothing and output is dropped.
    void closedPortReadsNothing() {
        SerialPortControl port;
        QVERIFY(port.input().isEmpty());
        QCOMPARE(port.inBufferCount(), 0);
        port.output("ignored");
        port.clearInBuffer();
        port.clearOutBuffer();
        QVERIFY(!port.portOpen());
    }

    void lineLostClosesThePort() {
        UnitSim sim;
        SerialPortControl port;
        QVERIFY(openOnUnit(sim, port));
        QSignalSpy lost(&port, &SerialPortControl::lineLost);
        port.output(QByteArray::fromHex("FFAA0061"));
        // Waiting for the 4 byte reply proves that the line worked before it is cut. The bytes are
        // left unread on purpose.
        QTRY_COMPARE(port.inBufferCount(), 4);
        sim.unplug();
        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(!port.portOpen());
        // The signal carries the finished message, with the port number and the device path in it.
        QCOMPARE(lost.at(0).at(0).toString(),
                 QStringLiteral("COM1 (") + sim.slavePath() +
                     QStringLiteral("): the device was unplugged or switched off."));
        // Nothing more is reported and the closed port stays quiet.
        QTest::qWait(50);
        QCOMPARE(lost.count(), 1);
        // The four reply bytes were not read before the loss, so this also shows that losing the
        // line empties the buffer.
        QVERIFY(port.input().isEmpty());
        port.output("x");
        // Not reopened here: the freed pseudo-terminal number may already belong to another
        // test running beside this one.
    }

    void closingAfterUnplugIsNoLostLine() {
        UnitSim sim;
        SerialPortControl port;
        QVERIFY(openOnUnit(sim, port));
        QSignalSpy lost(&port, &SerialPortControl::lineLost);
        sim.unplug();
        // There is no wait between unplugging and closing, so the close itself meets a device that
        // is gone. It still has to succeed, and the wait after it would catch a loss reported
        // late.
        QVERIFY(port.setPortOpen(false));
        QTest::qWait(50);
        QCOMPARE(lost.count(), 0);
        QVERIFY(!port.portOpen());
    }

    // Nothing is written or read after opening, so the loss has to be noticed without any transfer
    // that could fail.
    void lineLostWhileIdleAlsoReported() {
        UnitSim sim;
        SerialPortControl port;
        QVERIFY(openOnUnit(sim, port));
        QSignalSpy lost(&port, &SerialPortControl::lineLost);
        sim.unplug();
        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(!port.portOpen());
    }
};

// The tests need an event loop for signals, timers and waiting, but no display; this main provides
// a QCoreApplication.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
