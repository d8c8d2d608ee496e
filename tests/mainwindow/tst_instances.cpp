// Two real copies of the program: a second start closes an idle first copy and carries on,
// hands over to a first copy that is programming and ends, and is not held up by a copy
// that was killed.
#include "platform/apppaths.h"
#include "settings/gui/instancechannel.h"
#include "settings/settingsstore.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include <csignal>

namespace {

// Long enough for a copy to start under the sanitizers on a loaded machine; only reached when
// something is wrong.
constexpr int LimitMs = 60000;

const QString Title = QStringLiteral("Kestrova");

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestInstances : public QObject {
    Q_OBJECT

private:
    std::vector<std::unique_ptr<QProcess>> copies;

    // Starts the program; the environment (private home, program folder, runtime folder and
    // the offscreen platform) is the test's own.
    QProcess* startCopy() {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova"));
        copies.push_back(std::move(process));
        QProcess* copy = copies.back().get();
        if (!copy->waitForStarted(LimitMs))
            qWarning("the program did not start");
        return copy;
    }

    // Whether some copy serves the program's title.
    static bool served() { return InstanceChannel().isAnotherInstanceRunning(Title); }

    // Waits until a copy serves the title and has finished its start-up (it answers requests
    // only then: a request to come to the front shows it), or until `copy` ends.
    static bool waitReady(QProcess* copy) {
        QSignalSpy finished(copy, &QProcess::finished);
        // Either way the outcome is read below.
        static_cast<void>(
            QTest::qWaitFor([&] { return served() || !finished.isEmpty(); }, LimitMs));
        return served() && InstanceChannel().ActivatePrevInstance(Title, LimitMs);
    }

    static bool endedCleanly(QProcess* copy) {
        if (copy->state() != QProcess::NotRunning && !copy->waitForFinished(LimitMs)) {
            qWarning("the copy did not end");
            return false;
        }
        if (copy->exitStatus() != QProcess::NormalExit || copy->exitCode() != 0)
            qWarning("the copy ended with status %d, code %d", int(copy->exitStatus()),
                     copy->exitCode());
        return copy->exitStatus() == QProcess::NormalExit && copy->exitCode() == 0;
    }

    // Closes the copy that serves the title, as a newer copy would.
    static void closeServingCopy(QProcess* copy) {
        QCOMPARE(InstanceChannel().CloseWindowByTitle(Title, LimitMs),
                 InstanceChannel::CloseOutcome::Closed);
        QVERIFY(endedCleanly(copy));
    }

    static QString programming() {
        return ReadIni(Settings::StatusSection, Settings::ProgrammingKey);
    }

private Q_SLOTS:
    void init() {
        QFile::remove(AppPaths::iniFilePath());
        // No copy may open the machine's own serial ports.
        WriteIni(Settings::PortMapSection, Settings::PortMapAutoKey, Settings::No);
        WriteIni(Settings::ComPortSection, Settings::ComKey, QStringLiteral("1"));
    }

    void cleanup() {
        for (auto& copy : copies) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(LimitMs);
            }
        }
        copies.clear();
    }

    void idleFirstCopyIsClosed() {
        QProcess* first = startCopy();
        QVERIFY(waitReady(first));
        QProcess* second = startCopy();
        QVERIFY(endedCleanly(first));
        QVERIFY(waitReady(second));
        QCOMPARE(second->state(), QProcess::Running);
        QCOMPARE(programming(), QStringLiteral("No"));
        closeServingCopy(second);
    }

    // The second copy ends at once and writes nothing; the first one goes on.
    void programmingFirstCopyComesToFront() {
        QProcess* first = startCopy();
        QVERIFY(waitReady(first));
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::Yes);
        const QByteArray before = readAll(AppPaths::iniFilePath());
        QProcess* second = startCopy();
        QVERIFY(endedCleanly(second));
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(served());
        QCOMPARE(readAll(AppPaths::iniFilePath()), before);
        closeServingCopy(first);
    }

    // A copy killed outright (during a transfer too, leaving "Yes" behind) does not keep a
    // new copy from starting and serving the title.
    void killedCopyDoesNotBlock_data() {
        QTest::addColumn<QString>("leftBehind");
        QTest::newRow("idle") << "No";
        QTest::newRow("during a transfer") << "Yes";
    }
    void killedCopyDoesNotBlock() {
        QFETCH(QString, leftBehind);
        QProcess* first = startCopy();
        QVERIFY(waitReady(first));
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(LimitMs));
        QVERIFY(!served());
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, leftBehind);
        QProcess* second = startCopy();
        QVERIFY(waitReady(second));
        QCOMPARE(second->state(), QProcess::Running);
        closeServingCopy(second);
        QCOMPARE(programming(), QStringLiteral("No"));
    }
};

QTEST_MAIN(TestInstances)
#include "tst_instances.moc"
