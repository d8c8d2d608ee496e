// SPDX-License-Identifier: MIT
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The demo script's options. It runs in a copy of the scripts folder whose package installer
// only notes that it ran and fails, so a run that gets past the options changes nothing and is
// seen.
class TestFlashDemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void options_data();
    void options();
};

// Help that was asked for is a result, with exit code 0 and the usage on stdout. An option or
// argument the script does not take ends it with 64 and puts the usage on stderr.
void TestFlashDemo::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("usageOnStdout"); // otherwise on stderr, and stdout stays empty
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << true;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << true;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--window")} << 64 << false;
    QTest::newRow("argument") << QStringList{QStringLiteral("Sample.bin")} << 64 << false;
}

void TestFlashDemo::options() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, usageOnStdout);
    // Each row gets its own folder, removed when the row ends, so a marker left by one row cannot
    // be seen by the next.
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir(tree.path()).mkdir(QStringLiteral("scripts")));
    const QString script = tree.filePath(QStringLiteral("scripts/flash-demo.sh"));
    QVERIFY(QFile::copy(qEnvironmentVariable("KESTROVA_SOURCE_DIR") +
                            QStringLiteral("/scripts/flash-demo.sh"),
                        script));
    const QString installer = tree.filePath(QStringLiteral("scripts/install-deps.sh"));
    const QString marker = tree.filePath(QStringLiteral("installer-ran"));
    QVERIFY(
        writeFile(installer, "#!/bin/sh\ntouch \"$(dirname \"$0\")/../installer-ran\"\nexit 1\n"));
    // setPermissions replaces the whole set of permissions, so reading and writing are named along
    // with execution.
    const auto executable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(installer, executable));

    QProcess demo;
    demo.setWorkingDirectory(tree.path());
    demo.start(QStringLiteral("bash"), QStringList{script} + arguments);
    QVERIFY(demo.waitForFinished(30000));
    const QByteArray out = demo.readAllStandardOutput();
    const QByteArray err = demo.readAllStandardError();
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), exitCode);
    const QByteArray& usage = usageOnStdout ? out : err;
    // An error message may come before the usage, so "Usage: " counts at the start of the text or
    // of a later line.
    QVERIFY2(usage.startsWith("Usage: ") || usage.contains("\nUsage: "), usage.constData());
    QVERIFY(usage.contains("--help"));
    if (!usageOnStdout) {
        QVERIFY(out.isEmpty());
        // The message has to name the rejected argument, such as "--window".
        QVERIFY(err.contains(arguments.first().toUtf8()));
    }
    QVERIFY2(!QFile::exists(marker), "the demo went on past its options");
    QVERIFY(!QFile::exists(tree.filePath(QStringLiteral("build"))));
}

QTEST_GUILESS_MAIN(TestFlashDemo)
#include "tst_flashdemo.moc"
