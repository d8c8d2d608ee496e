// SPDX-License-Identifier: MIT
#include "platform/apppaths.h"
#include "support/childprocess.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Test files go into the program folder, because that is where the clean-up under test is expected
// to find them.
QString inFolder(const QString& name) {
    return QDir(AppPaths::programFolder()).filePath(name);
}

// Gives the id of a process that has really existed and is gone. The waitpid matters: an ended
// child that nobody has waited for stays in the process table, and its id would still look like a
// running process.
qint64 endedProcess() {
    const pid_t child = ::fork();
    // _exit leaves without running the exit handlers or flushing the stdio buffers that the child
    // inherited from the test program.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Another copy that has started and still runs: it has done its own start-up clean-up and
// waits until the pipe closes.
class OtherCopy {
public:
    // Two pipes keep the processes in step: `ready` carries one byte from the child once its
    // clean-up is done, and `hold` keeps the child waiting until the destructor closes the write
    // end.
    OtherCopy() {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            return;
        child = ::fork();
        // The child has to close its own copy of hold[1]. Its read on hold[0] sees the end of the
        // pipe only when no write end is open in any process.
        if (child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            // This runs before the ready byte is sent, so the child's clean-up is over before the
            // test writes its file and cannot be what removes it.
            AppPaths::removeStaleTemporaryFiles();
            (void)!::write(ready[1], "r", 1);
            char byte;
            (void)!::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char byte;
        // Blocks until the child reports. If the child ends without writing, the read returns 0,
        // because the parent has closed its own write end, and `started` stays false.
        started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    // Closing the pipe comes first, as it is what ends the child's read. Waiting before that would
    // block forever.
    ~OtherCopy() {
        ::close(hold[1]);
        int status = 0;
        if (child > 0)
            ::waitpid(child, &status, 0);
    }
    bool started = false;

private:
    int hold[2] = {-1, -1};
    pid_t child = -1;
};

} // namespace

// The name rules are tested alone in temporaryNames; the other two tests put real files in the
// program folder and look at what a clean-up leaves, once by a direct call and once by starting
// the command line program.
class TestAppPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void temporaryNames_data();
    void temporaryNames();
    void staleFilesRemovedAtStart_data();
    void staleFilesRemovedAtStart();
    void commandLineProgramCleansUpAtStart();
};

void TestAppPaths::temporaryNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("pid"); // 0: not a temporary name
    // The parts in order: a leading dot, the target's file name, the process id 4711 up to the
    // hyphen, a further part and the ending. The rows below each break one of these.
    QTest::newRow("own name") << ".Kestrova.ini.4711-0a1b2c.kestrova-tmp" << qint64(4711);
    QTest::newRow("not hidden") << "Kestrova.ini.4711-0a1b2c.kestrova-tmp" << qint64(0);
    QTest::newRow("no process id") << ".Kestrova.ini.kestrova-tmp" << qint64(0);
    QTest::newRow("other ending") << ".Kestrova.ini.4711-0a1b2c.tmp" << qint64(0);
    QTest::newRow("process id not a number") << ".Kestrova.ini.x-0a1b2c.kestrova-tmp" << qint64(0);
    QTest::newRow("user file") << "Kestrova.ini" << qint64(0);
}

void TestAppPaths::temporaryNames() {
    QFETCH(QString, name);
    QFETCH(qint64, pid);
    qint64 found = 0;
    // For a rejected name the second check expects 0, the value set above, so isTemporaryName must
    // not leave a half-read process id in `found`.
    QCOMPARE(AppPaths::isTemporaryName(name, &found), pid != 0);
    QCOMPARE(found, pid);

    // Names that are made must also be recognised: same folder as the target, accepted by
    // isTemporaryName, and carrying the id of this process.
    const QString made = AppPaths::temporaryPathFor(QStringLiteral("/srv/k/Kestrova.ini"));
    QCOMPARE(QFileInfo(made).absolutePath(), QStringLiteral("/srv/k"));
    QVERIFY(AppPaths::isTemporaryName(QFileInfo(made).fileName(), &found));
    QCOMPARE(found, qint64(::getpid()));
    // Two requests for the same target must differ, so that two writers in one process do not
    // share a temporary file.
    QVERIFY(made != AppPaths::temporaryPathFor(QStringLiteral("/srv/k/Kestrova.ini")));
}

void TestAppPaths::staleFilesRemovedAtStart_data() {
    QTest::addColumn<QString>("name");  // %1 stands for the process id of `owner`
    QTest::addColumn<QString>("owner"); // "ended", "running" or "" (no process id)
    QTest::addColumn<bool>("otherCopyRuns");
    QTest::addColumn<bool>("removed");

    const QString setting = QStringLiteral(".Kestrova.ini.%1-00ff00.kestrova-tmp");
    const QString readBack = QStringLiteral("Verify-%1.tmp");
    // Each row is added twice, without and with another copy running. A name with a process id is
    // judged by that process, so its result is the same both times.
    for (const bool other : {false, true}) {
        const char* who = other ? ", another copy runs" : "";
        QTest::addRow("settings replacement of an ended process%s", who)
            << setting << "ended" << other << true;
        QTest::addRow("settings replacement of a running process%s", who)
            << setting << "running" << other << false;
        QTest::addRow("read-back of an ended run%s", who) << readBack << "ended" << other << true;
        QTest::addRow("read-back of a running run%s", who)
            << readBack << "running" << other << false;
        // This name and the next carry no process id, so nothing tells whose they are. They may go
        // only while no other copy runs, hence `!other`.
        QTest::addRow("window read-back%s", who) << "Verify.tmp"
                                                 << "" << other << !other;
        QTest::addRow("trim scratch%s", who) << "Kestrova1.log"
                                             << "" << other << !other;
        // Near misses that must survive in both cases, such as a different letter case, "old"
        // where a process id belongs, or a missing leading dot.
        for (const char* user : {"Kestrova.ini", "Kestrova.log", "Kestrova20260301.log",
                                 "Notes.kestrova-tmp", ".Kestrova.ini.kestrova-tmp", "verify.tmp",
                                 "Verify-old.tmp", "Kestrova.ini.4711-00ff00.kestrova-tmp"})
            QTest::addRow("%s%s", user, who) << user << "" << other << false;
    }
}

void TestAppPaths::staleFilesRemovedAtStart() {
    QFETCH(QString, name);
    QFETCH(QString, owner);
    QFETCH(bool, otherCopyRuns);
    QFETCH(bool, removed);
    // Rows with an empty owner have no %1 in their name, so they are left as they are.
    if (owner == QLatin1String("ended"))
        name = name.arg(endedProcess());
    else if (owner == QLatin1String("running"))
        name = name.arg(::getpid());

    std::unique_ptr<OtherCopy> other;
    // The other copy has to be up before the file is written, and it lives until the function
    // returns, so it is still running when the clean-up below looks for it.
    if (otherCopyRuns) {
        other = std::make_unique<OtherCopy>();
        QVERIFY(other->started);
    }
    QVERIFY(writeFile(inFolder(name), "left behind\n"));
    AppPaths::removeStaleTemporaryFiles();
    QCOMPARE(!QFileInfo::exists(inFolder(name)), removed);
    // Takes away a file that was rightly kept, so the next row starts without it. For a removed
    // file this does nothing.
    QFile::remove(inFolder(name));
}

// Checks that the program itself calls the clean-up, even when asked only for its help. The test
// and kestrova-flash must resolve the same program folder for this to pass.
void TestAppPaths::commandLineProgramCleansUpAtStart() {
    const QString stale =
        inFolder(QStringLiteral(".Kestrova.ini.%1-00ff00.kestrova-tmp").arg(endedProcess()));
    QVERIFY(writeFile(stale, "left behind\n"));
    QProcess program;
    program.start(qEnvironmentVariable("KESTROVA_BIN_DIR") + QStringLiteral("/kestrova-flash"),
                  {QStringLiteral("--help")});
    // Also false if the program could not be started, for example because KESTROVA_BIN_DIR is not
    // set.
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(stale));
}

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
