// SPDX-License-Identifier: MIT
#include "clirunner.h"

#include "fixtures/portmaptext.h"
#include "support/testfiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <vector>

#include <pty.h>
#include <unistd.h>

CliRunner::CliRunner()
    : environment_(QProcessEnvironment::systemEnvironment()) {
    environment_.insert(QStringLiteral("KESTROVA_TEST_POLL_PAUSE_MS"), QStringLiteral("20"));
    environment_.insert(QStringLiteral("KESTROVA_TEST_TICK_MS"), QStringLiteral("50"));
    environment_.insert(QStringLiteral("KESTROVA_TEST_TIMING_MS"), QStringLiteral("100"));
    // Limits of a network line: well above what a device server on the loopback needs.
    environment_.insert(QStringLiteral("KESTROVA_TEST_NET_OPEN_MS"), QStringLiteral("3000"));
    environment_.insert(QStringLiteral("KESTROVA_TEST_NET_CONFIRM_MS"), QStringLiteral("1000"));
    environment_.insert(QStringLiteral("KESTROVA_TEST_NET_CLOSE_MS"), QStringLiteral("500"));
    // A failed station unit's line: silent for this long, the unit was replaced.
    environment_.insert(QStringLiteral("KESTROVA_TEST_STATION_SILENCE_MS"), QStringLiteral("150"));
    setUnitWaitSeconds(20);
}

QString CliRunner::program() {
    return qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova-flash");
}

void CliRunner::setUnitWaitSeconds(int seconds) {
    environment_.insert(QStringLiteral("KESTROVA_TEST_UNIT_WAIT_SECONDS"),
                        QString::number(seconds));
}

void CliRunner::setEnvironment(const QString& name, const QString& value) {
    environment_.insert(name, value);
}

void CliRunner::onLine(const QString& text, std::function<void(QProcess&)> action) {
    triggers_.append({text, std::move(action)});
}

void CliRunner::setChildSetup(std::function<void()> setup) {
    childSetup_ = std::move(setup);
}

CliResult CliRunner::run(const QStringList& arguments, int limitMs) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    if (childSetup_)
        process.setChildProcessModifier(childSetup_);
    QByteArray out;
    QList<Trigger> pending = triggers_;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        out += process.readAllStandardOutput();
        const QString text = QString::fromUtf8(out);
        while (!pending.isEmpty() && text.contains(pending.first().text))
            pending.takeFirst().action(process);
    });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    process.start(program(), arguments);
    if (started_ && process.waitForStarted())
        started_(process);
    loop.exec();

    CliResult result;
    result.finished = process.state() == QProcess::NotRunning;
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    out += process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QString text = QString::fromUtf8(out);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (!text.isEmpty())
        result.lines = text.split(QLatin1Char('\n'));
    return result;
}

CliResult CliRunner::runBytes(const QList<QByteArray>& arguments, int limitMs) {
    const QByteArray path = QFile::encodeName(program());
    const QList<QByteArray> words = QList<QByteArray>{path} + arguments;
    QList<QByteArray> variables;
    for (const QString& variable : environment_.toStringList())
        variables << variable.toUtf8();
    std::vector<char*> argv;
    for (const QByteArray& word : words)
        argv.push_back(const_cast<char*>(word.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const QByteArray& variable : variables)
        envp.push_back(const_cast<char*>(variable.constData()));
    envp.push_back(nullptr);
    // QProcess cannot pass bytes that are not UTF-8: the child replaces itself with the program
    // before QProcess would, with the same descriptors.
    const std::function<void()> setup = childSetup_;
    childSetup_ = [&] {
        if (setup)
            setup();
        ::execve(path.constData(), argv.data(), envp.data());
        ::_exit(127);
    };
    CliResult result = run({}, limitMs);
    childSetup_ = setup;
    return result;
}

QString programFolder() {
    return qEnvironmentVariable("KESTROVA_HOME");
}

QString logPath() {
    return programFolder() + QStringLiteral("/Kestrova.log");
}

QString dbPath() {
    return programFolder() + QStringLiteral("/Kestrova.db");
}

QString dump(const CliResult& result) {
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(result.exitCode)
        .arg(result.lines.join(QLatin1Char('\n')), QString::fromUtf8(result.err));
}

void writePortMap(const QStringList& comLines) {
    if (!writeFile(programFolder() + QStringLiteral("/Kestrova.ini"), portMapText(comLines)))
        qFatal("cannot write the settings file");
}

TerminalCapture::TerminalCapture() {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char bytes[4096];
        const ssize_t n = ::read(m_master, bytes, sizeof bytes);
        if (n > 0)
            m_shown.append(bytes, n);
    });
}

TerminalCapture::~TerminalCapture() {
    m_notifier.reset();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

std::function<void()> TerminalCapture::asStderr() const {
    const int slave = m_slave;
    return [slave] { ::dup2(slave, STDERR_FILENO); };
}

void TerminalCapture::finish() {
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
    QTest::qWait(50);
    m_notifier.reset();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
