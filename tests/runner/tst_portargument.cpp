// SPDX-License-Identifier: MIT
// The PORT of a command line: a COM number, a device path or a network port.
#include "fixtures/portmaptext.h"
#include "platform/portmap.h"
#include "runner/portargument.h"
#include "support/testfiles.h"

#include <QDir>
#include <QTest>

class TestPortArgument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");     // 0 for a device path or an invalid PORT
        QTest::addColumn<QString>("device"); // %1 is the working folder
        QTest::addColumn<bool>("valid");
        QTest::newRow("COM3") << "COM3" << 3 << "" << true;
        QTest::newRow("com16") << "com16" << 16 << "" << true;
        QTest::newRow("number") << "7" << 7 << "" << true;
        QTest::newRow("COM17") << "COM17" << 0 << "" << false;
        QTest::newRow("COM0") << "COM0" << 0 << "" << false;
        QTest::newRow("empty") << "" << 0 << "" << false;
        QTest::newRow("bare name") << "ttyUSB0" << 0 << "/dev/ttyUSB0" << true;
        QTest::newRow("relative path") << "pts/4" << 0 << "%1/pts/4" << true;
        QTest::newRow("absolute path cleaned") << "/dev/../dev/ttyS1" << 0 << "/dev/ttyS1" << true;
        // Not one of Qt's resources: an ordinary relative path.
        QTest::newRow("relative path beginning with a colon") << ":/x" << 0 << "%1/:/x" << true;
        // A network port is kept as written, never taken for a path.
        QTest::newRow("network port, host name")
            << "rfc2217://bench-7:2217" << 0 << "rfc2217://bench-7:2217" << true;
        QTest::newRow("network port, IPv6")
            << "rfc2217://[::1]:4001" << 0 << "rfc2217://[::1]:4001" << true;
        QTest::newRow("network port without port number")
            << "rfc2217://bench-7" << 0 << "rfc2217://bench-7" << false;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QFETCH(QString, device);
        QFETCH(bool, valid);
        const PortArgument port = PortArguments::parse(text);
        QCOMPARE(port.valid, valid);
        QCOMPARE(port.number, number);
        QCOMPARE(port.device,
                 device.contains(QLatin1String("%1")) ? device.arg(QDir::currentPath()) : device);
        QCOMPARE(port.error.isEmpty(), valid);
    }

    // A network port the map already names, however it is spelt, runs under that number.
    void assignNetworkPort_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("as mapped") << "rfc2217://bench-7:2217" << 5;
        QTest::newRow("host and scheme in capitals") << "RFC2217://Bench-7:2217" << 5;
        QTest::newRow("IPv6 spelt out") << "rfc2217://[fe80:0:0::1]:4001" << 6;
        QTest::newRow("other port: lowest free number") << "rfc2217://bench-7:2218" << 1;
    }
    void assignNetworkPort() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QVERIFY(writeSettingsFile(portMapText({QStringLiteral("COM5=rfc2217://bench-7:2217"),
                                               QStringLiteral("COM6=rfc2217://[fe80::1]:4001")})));
        const PortArgument port = PortArguments::parse(text);
        QVERIFY(port.valid);
        QCOMPARE(PortArguments::assign(port), number);
        PortMap::setOverride(number, QString());
    }
};

QTEST_GUILESS_MAIN(TestPortArgument)
#include "tst_portargument.moc"
