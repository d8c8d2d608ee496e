// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSocketNotifier;

// Runs the kestrova-flash program the way a user or a script does, while the test's event
// loop keeps running (an in-process simulated unit answers it meanwhile).
struct CliResult {
    int exitCode = -1;
    bool finished = false; // false when it did not end in time (then it was killed)
    QStringList lines;     // stdout, one entry a line
    QByteArray err;        // stderr as written
};

class CliRunner {
public:
    CliRunner();

    // Path of the program under test.
    static QString program();

    // Short limits for the engine, so no run waits out the real ones.
    void setUnitWaitSeconds(int seconds);
    // An environment variable of the program (KESTROVA_HOME for a settings folder elsewhere).
    void setEnvironment(const QString& name, const QString& value);
    // Called with the running process once its stdout holds a line containing `text`; each
    // action runs once, in the order the texts appear.
    void onLine(const QString& text, std::function<void(QProcess&)> action);
    // Called with the process once it has started, before any output.
    void onStart(std::function<void(QProcess&)> action) { started_ = std::move(action); }
    // Runs in the child between fork and exec (redirections of its descriptors).
    void setChildSetup(std::function<void()> setup);
    bool hasChildSetup() const { return bool(childSetup_); }

    CliResult run(const QStringList& arguments, int limitMs = 60000);
    // The same with the arguments as the bytes the system passes (a name that is not valid
    // UTF-8, say); the child setup runs first.
    CliResult runBytes(const QList<QByteArray>& arguments, int limitMs = 60000);

private:
    QProcessEnvironment environment_;
    struct Trigger {
        QString text;
        std::function<void(QProcess&)> action;
    };
    QList<Trigger> triggers_;
    std::function<void(QProcess&)> started_;
    std::function<void()> childSetup_;
};

// Writes the settings file that the program reads (KESTROVA_HOME is the test's own folder):
// "[PortMap]" with Auto=No and the given "COMn=device" lines, so the machine's own serial
// ports are never seen.
void writePortMap(const QStringList& comLines);

// The folder the program keeps its own files in during the test.
QString programFolder();
// The program's log and its production record in that folder.
QString logPath();
QString dbPath();

// A run's exit status and output, for the message of a failed check.
QString dump(const CliResult& result);

// A terminal for the program's stderr: a pseudo-terminal whose other end collects what the
// program shows there while the test's event loop runs.
class TerminalCapture {
public:
    TerminalCapture();
    ~TerminalCapture();
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;

    bool isOpen() const { return m_master >= 0; }
    // The child setup that makes the terminal the program's stderr.
    std::function<void()> asStderr() const;
    // After the run: closes the program's end, takes in what is still on its way and stops.
    void finish();
    QByteArray shown() const { return m_shown; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_shown;
};
