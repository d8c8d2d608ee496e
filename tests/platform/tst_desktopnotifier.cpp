// SPDX-License-Identifier: MIT
#include "platform/gui/desktopnotifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>

namespace {

// One Notify call as the service received it.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    int timeout = 0;
};

// One launcher Update signal.
struct LauncherUpdate {
    QString uri;
    // -1 lies outside the range from 0 to 1 that the tests expect, so an update without a progress
    // value cannot pass for a real one.
    double progress = -1;
    bool visible = false;
};

} // namespace

// Stands in for the desktop on the test's own bus: the notification service, which records
// every Notify call, and a launcher, which records every Update signal.
class DesktopStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // What GetCapabilities answers. Tests that need more add to it before they create a notifier;
    // init() sets it back.
    QStringList capabilities{QStringLiteral("body")};
    QList<NotifyCall> notifications;
    QList<LauncherUpdate> updates;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Qt exports a slot under its C++ name and derives the D-Bus signature from its parameters, so
    // both must stay as the protocol has them. The unnamed list holds the actions, which are not
    // recorded. The returned id is the number of calls so far, so the first is 1; 0 is not a valid
    // id.
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList&,
                const QVariantMap& hints, int timeout) {
        notifications.append({appName, replacesId, icon, summary, body, hints, timeout});
        return uint(notifications.size());
    }
    // Connected to the launcher signal in initTestCase(). A property that is missing gives -1 or
    // false instead of an error.
    void launcherUpdate(const QString& uri, const QVariantMap& properties) {
        updates.append({uri, properties.value(QStringLiteral("progress"), -1.0).toDouble(),
                        properties.value(QStringLiteral("progress-visible")).toBool()});
    }
};

// Gives messages that should not come the time to arrive: the bus is another process.
static void settle() {
    // qWait keeps the event loop running, which a plain sleep would not, so messages that do
    // arrive are delivered and recorded.
    QTest::qWait(100);
}

// Catches everything written to stderr, by Qt or by a library below it, while it lives.
class StderrCatcher {
public:
    // Two routes are caught: descriptor 2 is pointed at a temporary file for libraries that write
    // directly, and a message handler collects what Qt reports.
    StderrCatcher() {
        // The file must be open before handle() is used, as a QTemporaryFile has no descriptor
        // until then.
        file.open();
        // Keeps the real stderr under another descriptor, so release() can put it back.
        saved = ::dup(STDERR_FILENO);
        ::dup2(file.handle(), STDERR_FILENO);
        previous = qInstallMessageHandler(record);
        // The list is static and outlives each catcher, so texts from an earlier one are dropped
        // here.
        messages().clear();
    }
    // Puts stderr and the handler back even when a failed check leaves the test function early.
    ~StderrCatcher() { release(); }
    // Everything caught, stderr and Qt's messages.
    QByteArray release() {
        // `saved` doubles as the mark that catching is still on. A second call, such as the
        // destructor's after an explicit release(), skips the block and returns the text already
        // caught. stderr is flushed first so that buffered text lands in the file and not on the
        // restored stream.
        if (saved >= 0) {
            ::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
            qInstallMessageHandler(previous);
            // The duplicated descriptor shares its file position with this one, so after any
            // writing it stands at the end and must go back before reading.
            file.seek(0);
            caught = file.readAll() + messages().join('\n');
        }
        return caught;
    }

private:
    // Static because a Qt message handler is a plain function with no object to reach.
    static QList<QByteArray>& messages() {
        static QList<QByteArray> list;
        return list;
    }
    static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
        messages().append(text.toUtf8());
    }
    QTemporaryFile file;
    int saved = -1;
    QtMessageHandler previous = nullptr;
    QByteArray caught;
};

class TestDesktopNotifier : public QObject {
    Q_OBJECT

private:
    QProcess daemon;
    QString address;
    // Null until initTestCase() has got as far as creating it, which is why init() checks.
    std::unique_ptr<DesktopStandIn> desktop;
    QString busName = QStringLiteral("stand-in");

    // A null text removes the variable while an empty one sets it to nothing;
    // nothingWithoutSessionBus tests both cases.
    void useBus(const QString& value) {
        if (value.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", value.toUtf8());
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void notification_data();
    void notification();
    void waitsForTheServiceAnswer();
    void launcherProgress_data();
    void launcherProgress();
    void launcherUpdatesRateLimited();
    void nothingWithoutSessionBus_data();
    void nothingWithoutSessionBus();
};

void TestDesktopNotifier::initTestCase() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A skip in initTestCase() skips every test of this class.
    if (program.isEmpty())
        QSKIP("dbus-daemon is not installed (package dbus)");
    // The bus listens where a session bus would be looked for by default, so a notifier that
    // tried the default without being told would be seen.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY2(!runtime.isEmpty(), "the test needs its private XDG_RUNTIME_DIR");
    // --nofork keeps the daemon as the direct child, so terminate() reaches it. --print-address
    // makes it write its address to standard output, which is read below.
    daemon.start(program,
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address"),
                  QStringLiteral("--address=unix:path=") + runtime + QStringLiteral("/bus")});
    QVERIFY(daemon.waitForStarted(10000));
    // Ends with a full line, or when waiting fails because of the time limit or because the daemon
    // has exited. The address is then empty and the check below shows the daemon's own error text.
    while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
    }
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    QVERIFY2(!address.isEmpty(), daemon.readAllStandardError().constData());

    desktop = std::make_unique<DesktopStandIn>();
    // A connection of its own under busName, separate from the shared session bus connection that
    // Qt offers.
    QDBusConnection bus = QDBusConnection::connectToBus(address, busName);
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), desktop.get(),
                               QDBusConnection::ExportAllSlots));
    // Empty service and path match any sender and any object path, so an update is recorded
    // wherever the notifier sends it from.
    QVERIFY(bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                        QStringLiteral("Update"), desktop.get(),
                        SLOT(launcherUpdate(QString, QVariantMap))));
}

// Runs before each test function and again before each data row, so counts such as "one
// notification" start from zero every time.
void TestDesktopNotifier::init() {
    if (desktop) {
        desktop->notifications.clear();
        desktop->updates.clear();
        desktop->capabilities = {QStringLiteral("body")};
    }
    // Needed each time because nothingWithoutSessionBus changes the variable for the whole
    // process.
    useBus(address);
}

void TestDesktopNotifier::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(busName);
    desktop.reset();
    daemon.terminate();
    daemon.waitForFinished(5000);
}

void TestDesktopNotifier::notification_data() {
    QTest::addColumn<bool>("markup"); // the service reads markup in the body
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("received");
    QTest::addColumn<int>("urgency"); // 0 low, 1 normal, 2 critical
    QTest::newRow("plain text") << false << "unit_a.bin on COM1"
                                << "unit_a.bin on COM1" << 1;
    // A failure stays on the desktop until it is seen.
    QTest::newRow("critical") << false << "2 of 8 units failed: COM3, COM7"
                              << "2 of 8 units failed: COM3, COM7" << 2;
    // With "body-markup" announced, the service would read <b> as formatting. Escaping makes the
    // user see the text exactly as given.
    QTest::newRow("markup escaped where it is read")
        << true << "<b>x.bin</b> & <a href='file:///'>y</a>"
        << "&lt;b&gt;x.bin&lt;/b&gt; &amp; &lt;a href='file:///'&gt;y&lt;/a&gt;" << 1;
    QTest::newRow("markup kept where it is not read") << false << "<b>x.bin</b> & y"
                                                      << "<b>x.bin</b> & y" << 1;
    // Escape and bell are dropped, but "[31m" consists of printable characters and stays. Line
    // break and tab are kept.
    QTest::newRow("control characters dropped, line breaks kept")
        << false << QStringLiteral("a\u001B[31mb\u0007\nc\td") << "a[31mb\nc\td" << 1;
    // Passes only while MaxTextLength is not above 5000, the length of the text given.
    QTest::newRow("cut to length")
        << false << QString(5000, QLatin1Char('x'))
        << QString(DesktopNotifier::MaxTextLength, QLatin1Char('x')) << 1;
}

void TestDesktopNotifier::notification() {
    QFETCH(bool, markup);
    QFETCH(QString, body);
    QFETCH(QString, received);
    QFETCH(int, urgency);
    // Added before the notifier exists, so whenever it asks for the capabilities it gets the full
    // list.
    if (markup)
        desktop->capabilities << QStringLiteral("body-markup");
    DesktopNotifier notifier;
    QVERIFY(notifier.available());
    // Urgency 1 goes through the call without an urgency argument, so these rows also check that
    // the default is normal.
    if (urgency == 1)
        notifier.notify(QStringLiteral("Programming was completed successfully."), body);
    else
        notifier.notify(QStringLiteral("Programming was completed successfully."), body,
                        DesktopNotifier::Urgency(urgency));
    // Sending returns before the call has gone through the bus, so the check is repeated, with the
    // event loop running, until it has arrived.
    QTRY_COMPARE(desktop->notifications.size(), 1);
    const NotifyCall call = desktop->notifications.first();
    QCOMPARE(call.appName, QStringLiteral("Kestrova"));
    // 0 asks for a new notification instead of replacing one that is shown.
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.icon, QStringLiteral("kestrova"));
    QCOMPARE(call.summary, QStringLiteral("Programming was completed successfully."));
    QCOMPARE(call.body, received);
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("kestrova"));
    // A byte, as the desktop notification protocol has it.
    const QVariant hint = call.hints.value(QStringLiteral("urgency"));
    QCOMPARE(hint.metaType().id(), int(QMetaType::UChar));
    QCOMPARE(hint.toInt(), urgency);
    // -1 leaves the display time to the notification service.
    QCOMPARE(call.timeout, -1);
}

// A notification asked for at once is sent when the service has answered, escaped as it
// needs.
void TestDesktopNotifier::waitsForTheServiceAnswer() {
    desktop->capabilities << QStringLiteral("body-markup");
    DesktopNotifier notifier;
    // No wait between creating the notifier and this call. If it sent at once without knowing the
    // capabilities, the body would arrive as "a < b" and the check below would fail.
    notifier.notify(QStringLiteral("Done"), QStringLiteral("a < b"));
    QTRY_COMPARE(desktop->notifications.size(), 1);
    QCOMPARE(desktop->notifications.first().body, QStringLiteral("a &lt; b"));
}

void TestDesktopNotifier::launcherProgress_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<double>("progress");
    QTest::newRow("part way") << 0.375 << true << 0.375;
    QTest::newRow("hidden at the end") << 1.0 << false << 1.0;
    QTest::newRow("above 1 held at 1") << 1.7 << true << 1.0;
    QTest::newRow("below 0 held at 0") << -0.2 << true << 0.0;
    // Every comparison with NaN is false, so limits made of plain "less than" and "greater than"
    // tests can let it through. It needs a row of its own.
    QTest::newRow("not a number is 0") << double(NAN) << true << 0.0;
}

void TestDesktopNotifier::launcherProgress() {
    QFETCH(double, fraction);
    QFETCH(bool, visible);
    QFETCH(double, progress);
    DesktopNotifier notifier;
    notifier.setProgress(fraction, visible);
    QTRY_COMPARE(desktop->updates.size(), 1);
    const LauncherUpdate update = desktop->updates.first();
    QCOMPARE(update.uri, QStringLiteral("application://kestrova.desktop"));
    QCOMPARE(update.progress, progress);
    QCOMPARE(update.visible, visible);
}

// A burst of progress, as a fast run sends it, reaches the launcher as its first and its last
// state; the next state follows once the interval has passed.
void TestDesktopNotifier::launcherUpdatesRateLimited() {
    DesktopNotifier notifier;
    // 257 calls without a return to the event loop. The first carries 0/256 = 0.0 and the last
    // 256/256 = 1.0; the 255 between them must not reach the launcher.
    for (int block = 0; block <= 256; ++block)
        notifier.setProgress(block / 256.0, true);
    QTRY_COMPARE(desktop->updates.size(), 2);
    QCOMPARE(desktop->updates.at(0).progress, 0.0);
    QCOMPARE(desktop->updates.at(1).progress, 1.0);
    notifier.setProgress(1.0, true); // the state the launcher has: nothing to send
    // Differs from the last state only in visibility, which is enough to count as a change. Had
    // the repeated state above been sent on its own, the third update would still be visible.
    notifier.setProgress(1.0, false);
    QTRY_COMPARE(desktop->updates.size(), 3);
    QCOMPARE(desktop->updates.at(2).visible, false);
}

void TestDesktopNotifier::nothingWithoutSessionBus_data() {
    QTest::addColumn<QString>("bus"); // a null text leaves the variable unset
    // A default QString is null, while the "" of the next row becomes an empty text that is not
    // null. useBus() depends on that difference.
    QTest::newRow("unset") << QString();
    QTest::newRow("empty") << "";
    QTest::newRow("nobody listening") << "unix:path=/nonexistent/kestrova-bus";
    QTest::newRow("not an address") << "no such transport";
}

void TestDesktopNotifier::nothingWithoutSessionBus() {
    QFETCH(QString, bus);
    useBus(bus);
    // Created before the notifier, so anything printed while it connects is caught too.
    StderrCatcher output;
    {
        DesktopNotifier notifier;
        // With no bus, each call below must be accepted and do nothing, without a warning.
        QVERIFY(!notifier.available());
        notifier.notify(QStringLiteral("Done"), QStringLiteral("unit_a.bin"));
        notifier.setProgress(0.5, true);
        notifier.setProgress(1.0, false);
        settle();
    }
    // The notifier has been destroyed at the end of the block above. Waiting again while still
    // catching covers output that its destruction may cause.
    settle();
    const QByteArray printed = output.release();
    QVERIFY2(printed.isEmpty(), printed.constData());
    QVERIFY(desktop->notifications.isEmpty());
    QVERIFY(desktop->updates.isEmpty());
}

QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
