// SPDX-License-Identifier: MIT
// Real copies of the program: a second start closes an idle first copy and carries on,
// hands over to a first copy that is programming and ends, and is not held up by a copy
// that was killed; a copy closed before or during its run ends and writes nothing after it
// answered; --help and --version answer without starting anything.
#include "kestrova_version.h"
#include "platform/apppaths.h"
#include "settings/gui/instancechannel.h"
#include "settings/settingsstore.h"
#include "support/imagebuilder.h"
#include "unitsim/unitsim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace {

// Long enough for a copy to start under the sanitizers on a loaded machine; only reached when
// something is wrong.
constexpr int LimitMs = 60000;
// A closed copy is gone within this, sanitizers included.
constexpr int EndLimitMs = 10000;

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
    QProcess* startCopy(const QStringList& arguments = {},
                        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(channels);
        process->start(qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova"),
                       arguments);
        copies.push_back(std::move(process));
        QProcess* copy = copies.back().get();
        if (!copy->waitForStarted(LimitMs))
            qWarning("the program did not start");
        return copy;
    }

    // Starts the program with one argument given as bytes, which need not be valid UTF-8 (a
    // QProcess argument always is): the child replaces itself with the program before QProcess
    // would, with the same descriptors and environment.
    QProcess* startCopyWithBytes(const QByteArray& argument) {
        const QByteArray program = QFile::encodeName(qEnvironmentVariable("KESTROVA_BIN_DIR") +
                                                     QStringLiteral("/kestrova"));
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setChildProcessModifier([program, argument] {
            const char* argv[] = {program.constData(), argument.constData(), nullptr};
            ::execv(program.constData(), const_cast<char**>(argv));
            ::_exit(127);
        });
        process->start(QFile::decodeName(program), {});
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

    static QString logPath() {
        return QDir(AppPaths::programFolder()).filePath(QStringLiteral("Kestrova.log"));
    }

    static QString programming() {
        return ReadIni(Settings::StatusSection, Settings::ProgrammingKey);
    }

private Q_SLOTS:
    void init() {
        QFile::remove(AppPaths::iniFilePath());
        QFile::remove(logPath());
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

    // A newer copy's close request ends a copy that is in a step before its run (the
    // "CommPort Error" box of a command-line run whose port cannot be opened) or whose run
    // waits for the unit. The process is gone within a few seconds, and once it has answered
    // "closed" it writes neither the settings file nor the log (no port, folder or recent file
    // stored after the box, no run started).
    void closedCopyEndsAndWritesNothingAfter_data() {
        QTest::addColumn<bool>("unitPresent");
        QTest::newRow("CommPort Error box") << false;
        QTest::newRow("waiting for the unit") << true;
    }
    void closedCopyEndsAndWritesNothingAfter() {
        QFETCH(bool, unitPresent);
        UnitSimConfig silent;
        silent.neverAnswer = true;
        UnitSim sim(silent);
        QString error;
        QVERIFY2(sim.start(&error), qPrintable(error));
        WriteIni(Settings::PortMapSection, Settings::portMapKey(1),
                 unitPresent ? sim.slavePath() : QStringLiteral("/nonexistent/tty"));
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, QStringLiteral("0"));
        const QString image = QDir(AppPaths::programFolder()).filePath(QStringLiteral("a.bin"));
        QVERIFY(ImageBuilder::writeFile(image, ImageBuilder::family1Image(65536, 3)));
        QProcess* copy = startCopy({image});
        // The box is the first thing the copy waits in once it serves its title; a run that
        // waits for the unit calls it.
        QVERIFY(QTest::qWaitFor([&] { return served() || copy->state() != QProcess::Running; },
                                LimitMs));
        if (unitPresent)
            QVERIFY(QTest::qWaitFor([&] { return !sim.received().isEmpty(); }, LimitMs));
        QCOMPARE(InstanceChannel().CloseWindowByTitle(Title, LimitMs),
                 InstanceChannel::CloseOutcome::Closed);
        const QByteArray settingsAtAnswer = readAll(AppPaths::iniFilePath());
        const QByteArray logAtAnswer = readAll(logPath());
        QVERIFY(copy->waitForFinished(EndLimitMs));
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->exitCode(), 0);
        QCOMPARE(readAll(AppPaths::iniFilePath()), settingsAtAnswer);
        QCOMPARE(readAll(logPath()), logAtAnswer);
        QCOMPARE(programming(), QStringLiteral("No"));
        QCOMPARE(ReadIni(Settings::ComPortSection, Settings::ComKey), QStringLiteral("1"));
        // Only a run that started stored its folder and file.
        QCOMPARE(ReadIni(Settings::PathSection, Settings::LastPathKey).isEmpty(), !unitPresent);
        QCOMPARE(ReadIni(Settings::LastOpenFileSection, QStringLiteral("1")).isEmpty(),
                 !unitPresent);
        QVERIFY(!served());
    }

    // --help and --version answer on standard output and end before any window, port search
    // or single-instance step: a running copy goes on untouched and no settings are written.
    void infoOptions_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        QTest::newRow("--help") << "--help"
                                << "Usage: kestrova [IMAGE]\n";
        QTest::newRow("-h") << "-h"
                            << "Usage: kestrova [IMAGE]\n";
        QTest::newRow("--version")
            << "--version"
            << QStringLiteral("kestrova ") + QString::fromLatin1(KestrovaVersion::Text) +
                   QLatin1Char('\n');
        QTest::newRow("-v") << "-v"
                            << QStringLiteral("kestrova ") +
                                   QString::fromLatin1(KestrovaVersion::Text) + QLatin1Char('\n');
    }
    void infoOptions() {
        QFETCH(QString, option);
        QFETCH(QString, start);
        QProcess* first = startCopy();
        QVERIFY(waitReady(first));
        const QByteArray before = readAll(AppPaths::iniFilePath());
        QProcess* asking = startCopy({option}, QProcess::SeparateChannels);
        QVERIFY(endedCleanly(asking));
        const QString output = QString::fromUtf8(asking->readAllStandardOutput());
        QVERIFY2(output.startsWith(start), qPrintable(output));
        QVERIFY(asking->readAllStandardError().isEmpty());
        QCOMPARE(readAll(AppPaths::iniFilePath()), before);
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(served());
        closeServingCopy(first);
    }
    // An image whose name is not valid UTF-8 is refused before the single-instance step, with
    // the reason on standard error (and in a message box, which the test does not answer): a
    // running copy goes on untouched, no Download of another name starts.
    void undecodableImageName() {
        QProcess* first = startCopy();
        QVERIFY(waitReady(first));
        const QByteArray before = readAll(AppPaths::iniFilePath());
        const QByteArray image =
            QFile::encodeName(QDir(AppPaths::programFolder()).path()) + "/Ger\xe4t.bin";
        QProcess* refused = startCopyWithBytes(image);
        QByteArray err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += refused->readAllStandardError();
                return err.contains('\n') || refused->state() == QProcess::NotRunning;
            },
            LimitMs));
        // Its first line; the toolkit may add its own warnings after it.
        QCOMPARE(QString::fromUtf8(err.left(err.indexOf('\n') + 1)),
                 QStringLiteral("kestrova: the IMAGE name \"%1/Ger\\xe4t.bin\" is not valid "
                                "UTF-8; rename the file to a name in UTF-8.\n")
                     .arg(AppPaths::programFolder()));
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(served());
        QCOMPARE(readAll(AppPaths::iniFilePath()), before);
        QVERIFY(!QFileInfo::exists(logPath()));
        refused->kill();
        QVERIFY(refused->waitForFinished(EndLimitMs));
        closeServingCopy(first);
    }
};

QTEST_MAIN(TestInstances)
#include "tst_instances.moc"
