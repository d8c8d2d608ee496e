// SPDX-License-Identifier: MIT
// The ports of a command line as units' ports: a label of their own each, and one rule for two
// names of the same port.
#include "fixtures/portmaptext.h"
#include "platform/devicekey.h"
#include "platform/portmap.h"
#include "runner/portargument.h"
#include "runner/portidentity.h"
#include "runner/portresolver.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Resolves lists of PORT words against a port map and checks the labels, or the error that rejects
// the list; a second table checks which names count as one device. Rows carry %d and %n
// placeholders, which expand turns into real paths before a word reaches the resolver. The resolve
// test rewrites the settings file for each row, so its map comes from that row, while the links
// and the plain file made by initTestCase are shared.
QStringList list(std::initializer_list<const char*> texts) {
    QStringList result;
    for (const char* text : texts)
        result << QString::fromUtf8(text);
    return result;
}

} // namespace

class TestPortResolver : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // "%d" stands for the test's folder, which holds "link-zero" (to /dev/zero), "link-link"
    // (to link-zero) and the regular file "plain", and "%n" for the folder's own name.
    QString expand(const QString& text) const {
        QString expanded = text;
        expanded.replace(QLatin1String("%d"), dir.path());
        // Lets a row reach a file by a detour: in a folder /tmp/abc, "%d/../%n/plain" becomes
        // "/tmp/abc/../abc/plain", the same file as "%d/plain".
        return expanded.replace(QLatin1String("%n"), dir.path().section(QLatin1Char('/'), -1));
    }
    // Keeps order and length, so an index into the row's ports also fits the resolved ones.
    QStringList expand(const QStringList& texts) const {
        QStringList expanded;
        for (const QString& text : texts)
            expanded << expand(text);
        return expanded;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(
            QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("link-zero"))));
        // Points at the first link and not at /dev/zero, so finding the device takes two steps.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("link-zero")),
                            dir.filePath(QStringLiteral("link-link"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain")), "x"));
    }

    void resolve_data() {
        QTest::addColumn<QStringList>("map");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("error");
        // With 1, 4 and 5 taken, the lowest free numbers are 2 and 3; the rows below that use this
        // map count on it.
        const QStringList mapped{QStringLiteral("COM1=/dev/null"), QStringLiteral("COM4=/dev/zero"),
                                 QStringLiteral("COM5=rfc2217://bench-7:2217")};
        const QStringList none;
        const QStringList noLabels;
        QTest::newRow("COM numbers")
            << mapped << list({"COM4", "5", "com1"}) << list({"COM4", "COM5", "COM1"}) << "";
        QTest::newRow("device paths get the lowest free numbers")
            << mapped << list({"%d/ttyUSB-a", "%d/ttyUSB-b"}) << list({"COM2", "COM3"}) << "";
        // COM1 comes second in the list but is still kept from the first port, which gets COM2.
        // Numbers named anywhere in the list must therefore be known before a free one is given
        // out.
        QTest::newRow("a number the command line names is not given out")
            << none << list({"%d/ttyUSB-a", "COM1"}) << list({"COM2", "COM1"}) << "";
        QTest::newRow("a device the map names keeps its number")
            << mapped << list({"/dev/zero", "%d/plain"}) << list({"COM4", "COM2"}) << "";
        // link-link leads to link-zero and on to /dev/zero, which the map holds as COM4, so no
        // free number is used.
        QTest::newRow("a link to a mapped device")
            << mapped << list({"%d/link-link"}) << list({"COM4"}) << "";
        QTest::newRow("a mapped network port by another spelling")
            << mapped << list({"RFC2217://BENCH-7:2217"}) << list({"COM5"}) << "";
        QTest::newRow("one COM number twice") << mapped << list({"COM3", "3"}) << noLabels
                                              << "--port COM3 and 3 name the same device.";
        // The map makes COM1 stand for /dev/null, so the first and third ports clash although
        // their words differ. The error quotes both as they were typed and leaves out the plain
        // file between them.
        QTest::newRow("a COM number and the device it stands for")
            << mapped << list({"/dev/null", "%d/plain", "COM1"}) << noLabels
            << "--port /dev/null and COM1 name the same device.";
        QTest::newRow("a link and its target")
            << none << list({"/dev/zero", "%d/link-link"}) << noLabels
            << "--port /dev/zero and %d/link-link name the same device.";
        QTest::newRow("a file named two ways")
            << none << list({"%d/plain", "%d/../%n/plain"}) << noLabels
            << "--port %d/plain and %d/../%n/plain name the same device.";
        QTest::newRow("network ports equal but for the host's case")
            << none << list({"rfc2217://Bench-7:2217", "rfc2217://bench-7:2217"}) << noLabels
            << "--port rfc2217://Bench-7:2217 and rfc2217://bench-7:2217 name the same device.";
        // Both are character devices that exist, yet they are distinct; with an empty map the
        // numbering starts at 1.
        QTest::newRow("two devices")
            << none << list({"/dev/zero", "/dev/null"}) << list({"COM1", "COM2"}) << "";
        QTest::newRow("a COM number past 16")
            << none << list({"COM17"}) << noLabels << "--port COM17: COM numbers go from 1 to 16.";
        QTest::newRow("a malformed network port")
            << none << list({"rfc2217://bench-7"}) << noLabels
            << "--port rfc2217://bench-7: a network port is rfc2217://HOST:PORT.";
        QTest::newRow("an empty port") << none << list({""}) << noLabels << "--port is empty.";
    }
    void resolve() {
        QFETCH(QStringList, map);
        QFETCH(QStringList, ports);
        QFETCH(QStringList, labels);
        QFETCH(QString, error);
        // Must come before the resolve call: the expected labels depend on this row's map, and
        // otherwise the previous row's would still be in the file.
        QVERIFY(writeSettingsFile(portMapText(map)));
        const PortResolver::Resolution resolution = PortResolver::resolve(expand(ports));
        // The expected error holds placeholders too, since messages quote the paths as passed in.
        QCOMPARE(resolution.error, expand(error));
        QStringList got;
        for (const UnitPort& port : resolution.ports) {
            got << port.label;
            QCOMPARE(port.label, QStringLiteral("COM%1").arg(port.number));
        }
        // Also compares the number of ports. A rejected list must yield none, and in the other
        // rows there is one label per port, which keeps ports.at(i) below within range.
        QCOMPARE(got, labels);
        for (qsizetype i = 0; i < resolution.ports.size(); ++i) {
            const UnitPort& port = resolution.ports.at(i);
            // Parses the same word again to learn whether it named a device. "COM4" leaves the
            // device empty, so the path expected is the map's for 4; "/dev/zero" gets the label
            // COM4 as well but counts as named.
            const PortArgument argument = PortArguments::parse(expand(ports.at(i)));
            // A COM number's device is looked up at every open; a named device is the one named.
            QCOMPARE(port.deviceNamed, !argument.device.isEmpty());
            QCOMPARE(port.device,
                     port.deviceNamed ? argument.device : PortMap::devicePath(argument.number));
        }
    }

    // The rule itself: one key for every name of one device.
    void deviceKeys_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("a device and a link to it") << "/dev/zero"
                                                   << "%d/link-zero" << true;
        QTest::newRow("a link to a link") << "%d/link-zero"
                                          << "%d/link-link" << true;
        QTest::newRow("two devices") << "/dev/zero"
                                     << "/dev/null" << false;
        // With no file to follow, the cleaned path decides: "/dev/../dev/ttyUSB9" reduces to
        // "/dev/ttyUSB9".
        QTest::newRow("a path that reaches nothing, cleaned") << "/dev/ttyUSB9"
                                                              << "/dev/../dev/ttyUSB9" << true;
        // "::1" and "0:0::1" are two spellings of one IPv6 address, and the scheme's case does not
        // count either.
        QTest::newRow("a network port is never a file") << "rfc2217://[::1]:4001"
                                                        << "RFC2217://[0:0::1]:4001" << true;
        // The host is the same, so the port number has to be part of the key.
        QTest::newRow("network ports on two ports") << "rfc2217://bench-7:2217"
                                                    << "rfc2217://bench-7:2218" << false;
    }
    void deviceKeys() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        QCOMPARE(deviceKey(expand(first)) == deviceKey(expand(second)), same);
        // PortIdentity::same has to give the same answer as comparing the keys, for equal and for
        // different devices.
        QCOMPARE(PortIdentity::same(expand(first), expand(second)), same);
    }
};

QTEST_GUILESS_MAIN(TestPortResolver)
#include "tst_portresolver.moc"
