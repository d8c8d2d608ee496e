// SPDX-License-Identifier: MIT
// kestrova-flash against network device servers that misbehave on purpose (in a thread of the
// test, on the loopback), each in front of a simulated unit where the run needs one.
#include "clirunner.h"
#include "fixtures/hostiledeviceserver.h"
#include "support/imagebuilder.h"
#include "unitsim/unitsim.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

using Behaviour = HostileDeviceServer::Behaviour;
using Options = HostileDeviceServer::Options;

Q_DECLARE_METATYPE(HostileDeviceServer::Behaviour)

namespace {

constexpr int GuardMs = 30000; // a hang guard only: every run here ends within seconds

QJsonObject parseEvent(const QString& line) {
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// Signals the program once its server misbehaves: `delayMs` later, then, with `burst`, every
// 3 ms until it has ended. It learns of the program from the runner it is attached to.
class SignalOnMisbehaviour {
public:
    SignalOnMisbehaviour(const HostileDeviceServer* server, int signal, int delayMs, bool burst)
        : m_server(server)
        , m_signal(signal)
        , m_delayMs(delayMs)
        , m_burst(burst) {
        m_watch.setInterval(10);
        m_repeat.setInterval(3);
        QObject::connect(&m_repeat, &QTimer::timeout, [this] {
            if (m_program && m_program->state() == QProcess::Running)
                ::kill(pid_t(m_program->processId()), m_signal);
        });
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            if (!m_program || !m_server->report().misbehaved)
                return;
            m_watch.stop();
            QTimer::singleShot(m_delayMs, m_program, [this] {
                ::kill(pid_t(m_program->processId()), m_signal);
                m_sinceSignal.start();
                if (m_burst)
                    m_repeat.start();
            });
        });
    }

    void attach(CliRunner& runner) {
        runner.onStart([this](QProcess& process) {
            m_program = &process;
            m_watch.start();
        });
    }
    // Milliseconds since the first signal, -1 before it.
    qint64 sinceSignal() const { return m_sinceSignal.isValid() ? m_sinceSignal.elapsed() : -1; }
    void stop() { m_repeat.stop(); }

private:
    const HostileDeviceServer* m_server;
    int m_signal;
    int m_delayMs;
    bool m_burst;
    QPointer<QProcess> m_program;
    QElapsedTimer m_sinceSignal;
    QTimer m_watch;
    QTimer m_repeat;
};

} // namespace

class TestFlashCliHostile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::vector<std::unique_ptr<UnitSim>> sims;
    std::vector<std::unique_ptr<HostileDeviceServer>> servers;

    // A server behaving as `options` say, in front of a simulated unit of its own.
    HostileDeviceServer* serve(Options options) {
        auto sim = std::make_unique<UnitSim>();
        if (!sim->start())
            return nullptr;
        options.unitDevice = sim->slavePath();
        auto server = std::make_unique<HostileDeviceServer>(options);
        if (!server->start())
            return nullptr;
        sims.push_back(std::move(sim));
        servers.push_back(std::move(server));
        return servers.back().get();
    }

    QString image() {
        const QString path = dir.filePath(QStringLiteral("Image.bin"));
        if (!ImageBuilder::writeFile(path, ImageBuilder::family1Image()))
            qFatal("cannot write the image");
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { writePortMap({}); }
    void cleanup() {
        servers.clear();
        sims.clear();
    }

    // A server that confirms 115200 bit/s when 57600 was asked: after the engine's
    // "Transmitting error." comes the line's reason, plainly for one port, behind the label
    // for several, and as a message event with --events.
    void lostLineReason_data() {
        QTest::addColumn<int>("ports");
        QTest::addColumn<bool>("events");
        QTest::newRow("one port") << 1 << false;
        QTest::newRow("one port, events") << 1 << true;
        QTest::newRow("two ports") << 2 << false;
        QTest::newRow("two ports, events") << 2 << true;
    }
    void lostLineReason() {
        QFETCH(int, ports);
        QFETCH(bool, events);
        Options options;
        options.behaviour = Behaviour::WrongSpeed;
        options.confirmedSpeed = 115200;
        QStringList arguments{QStringLiteral("download"), image(), QStringLiteral("--baud"),
                              QStringLiteral("57600")};
        QStringList names;
        for (int i = 0; i < ports; ++i) {
            const HostileDeviceServer* server = serve(options);
            QVERIFY(server);
            names << server->name();
            arguments << QStringLiteral("--port") << server->name();
        }
        if (events)
            arguments << QStringLiteral("--events");
        const CliResult result = CliRunner().run(arguments, GuardMs);
        QVERIFY2(result.exitCode == 2, qPrintable(dump(result)));

        for (int i = 0; i < ports; ++i) {
            const QString label = QStringLiteral("COM%1").arg(i + 1);
            const QString reason = label + QStringLiteral(" (") + names[i] +
                                   QStringLiteral(") failed: the device server set the line to "
                                                  "115200 bit/s instead of 57600 bit/s.");
            // The unit's lines, as the program wrote them.
            QStringList lines;
            for (const QString& line : result.lines) {
                if (events) {
                    const QJsonObject event = parseEvent(line);
                    if (event.value(QStringLiteral("event")).toString() ==
                            QLatin1String("message") &&
                        (ports == 1 || event.value(QStringLiteral("port")).toString() == label))
                        lines << event.value(QStringLiteral("text")).toString();
                } else if (ports == 1) {
                    lines << line;
                } else if (line.startsWith(label + QStringLiteral(": "))) {
                    lines << line.mid(label.size() + 2);
                }
            }
            QVERIFY2(lines.size() >= 2, qPrintable(dump(result)));
            QCOMPARE(lines.mid(lines.size() - 2),
                     (QStringList{QStringLiteral("Transmitting error."), reason}));
            if (ports == 1 && !events)
                QCOMPARE(result.lines.last(), reason);
        }
    }

    // What a server sends before the line is set up fails the open at once, with a reason
    // that names it; no unit was reached.
    void hostileServerAtOpen_data() {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QString>("reason");
        QTest::newRow("flood") << Behaviour::Flood
                               << "cannot be opened: the device server sent more than 4096 bytes "
                                  "of data before the line was set up.";
        QTest::newRow("endless sub-negotiation")
            << Behaviour::EndlessSubnegotiation
            << "cannot be opened: the device server sent a sub-negotiation that never ended.";
    }
    void hostileServerAtOpen() {
        QFETCH(Behaviour, behaviour);
        QFETCH(QString, reason);
        Options options;
        options.behaviour = behaviour;
        HostileDeviceServer server(options);
        QVERIFY(server.start());
        const CliResult result = CliRunner().run(
            {QStringLiteral("download"), image(), QStringLiteral("--port"), server.name()},
            GuardMs);
        QVERIFY2(result.exitCode == 5, qPrintable(dump(result)));
        QCOMPARE(result.lines, QStringList{QStringLiteral("COM1 (") + server.name() +
                                           QStringLiteral(") ") + reason});
    }

    // SIGTERM or SIGINT while a server storms, floods, stops reading or never answers the
    // open: the run ends as cancelled, and the program ends.
    void signalWithHostileServer_data() {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("startAtBlock"); // -1: from the connection on
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("burst"); // the signal again every few ms until the end
        QTest::newRow("option storm in the run")
            << Behaviour::OptionStorm << true << 2 << SIGTERM << false;
        QTest::newRow("option storm, never read")
            << Behaviour::OptionStorm << false << -1 << SIGINT << false;
        QTest::newRow("flood in the run") << Behaviour::Flood << true << 2 << SIGINT << false;
        QTest::newRow("flood in the run, a burst of signals")
            << Behaviour::Flood << true << 2 << SIGINT << true;
        QTest::newRow("stops reading in the run")
            << Behaviour::StopReading << true << 2 << SIGTERM << false;
        QTest::newRow("silent") << Behaviour::Silent << true << -1 << SIGTERM << false;
    }
    void signalWithHostileServer() {
        QFETCH(Behaviour, behaviour);
        QFETCH(bool, reads);
        QFETCH(int, startAtBlock);
        QFETCH(int, signal);
        QFETCH(bool, burst);
        Options options;
        options.behaviour = behaviour;
        options.readClient = reads;
        options.startAtBlock = startAtBlock;
        HostileDeviceServer* server = serve(options);
        QVERIFY(server);
        // The signal goes once the misbehaviour is under way.
        SignalOnMisbehaviour signaller(server, signal, 100, burst);
        CliRunner runner;
        signaller.attach(runner);
        const CliResult result = runner.run(
            {QStringLiteral("download"), image(), QStringLiteral("--port"), server->name()},
            GuardMs);
        QVERIFY2(result.finished, qPrintable(dump(result)));
        QVERIFY2(result.exitCode == 4, qPrintable(dump(result)));
        QCOMPARE(result.lines.value(result.lines.size() - 1),
                 QStringLiteral("Programming was canceled."));
    }

    // A station whose local port waits for a unit, beside a network port whose server stops
    // reading or floods once the port is open: the first signal ends both ports and the
    // program at once, and signals that keep coming while it ends never kill it.
    void stationSignalsBesideHostileServer_data() {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<bool>("burst"); // signals every few milliseconds until the end
        QTest::newRow("stops reading, one signal") << Behaviour::StopReading << false;
        QTest::newRow("stops reading, a burst of signals") << Behaviour::StopReading << true;
        QTest::newRow("floods, one signal") << Behaviour::Flood << false;
        QTest::newRow("floods, a burst of signals") << Behaviour::Flood << true;
    }
    void stationSignalsBesideHostileServer() {
        QFETCH(Behaviour, behaviour);
        QFETCH(bool, burst);
        UnitSimConfig silent;
        silent.neverAnswer = true;
        auto waiting = std::make_unique<UnitSim>(silent);
        QVERIFY(waiting->start());
        const QString local = waiting->slavePath();
        sims.push_back(std::move(waiting));
        Options options;
        options.behaviour = behaviour;
        options.startOnceOpen = true;
        auto server = std::make_unique<HostileDeviceServer>(options);
        QVERIFY(server->start());
        HostileDeviceServer* hostile = server.get();
        servers.push_back(std::move(server));

        SignalOnMisbehaviour signaller(hostile, SIGINT, 200, burst);
        CliRunner runner;
        signaller.attach(runner);
        const CliResult result =
            runner.run({QStringLiteral("station"), image(), QStringLiteral("--port"), local,
                        QStringLiteral("--port"), hostile->name()},
                       GuardMs);
        const qint64 took = signaller.sinceSignal();
        signaller.stop();

        QVERIFY2(result.finished, qPrintable(dump(result)));
        // Neither port had a unit: a stop, not a failure, and no death by a signal.
        QVERIFY2(result.exitCode == 0, qPrintable(dump(result)));
        QCOMPARE(result.lines.value(result.lines.size() - 1),
                 QStringLiteral("0 units: 0 passed, 0 failed."));
        QVERIFY(took >= 0);
        // Loosely: the figures are the benchmark's.
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    }
};

QTEST_GUILESS_MAIN(TestFlashCliHostile)
#include "tst_flashcli_hostile.moc"
