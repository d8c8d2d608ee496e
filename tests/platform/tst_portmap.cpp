// SPDX-License-Identifier: MIT
#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using PortMap::Entry;

namespace {

// "1=/dev/a 3=/dev/b" -> {1: /dev/a, 3: /dev/b}
QMap<int, QString> mapFrom(const QString& text) {
    // Keyed by number, so if a number is given twice the later one wins.
    QMap<int, QString> map;
    const QStringList items = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        // Splits at the first equals sign, so a device name may contain others. "1=" gives number
        // 1 with an empty device, which one of the assign rows needs.
        const int eq = int(item.indexOf(QLatin1Char('=')));
        map.insert(item.left(eq).toInt(), item.mid(eq + 1));
    }
    return map;
}

// Entries as "1=/dev/a* 2=/dev/b", a star marking a mapped entry.
QString describe(const QList<Entry>& entries) {
    // Turning the list into one text lets a single comparison check numbers, devices, order and
    // mapped marks, and a failure prints both lists in readable form.
    QStringList parts;
    for (const Entry& e : entries)
        parts << QString::number(e.number) + QLatin1Char('=') + e.device +
                     (e.mapped ? QStringLiteral("*") : QString());
    return parts.join(QLatin1Char(' '));
}

QStringList listFrom(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// assign() is tested with its input passed in directly. The later tests go through the settings
// file and a replaced port lister, so they do not depend on the ports of the machine. cleanup()
// undoes both after each row.
class TestPortMap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        // The lister is shared by the whole process and may refer to local variables of the test
        // that set it, so it must not outlive that test.
        PortMap::setSystemPortLister({});
        QFile::remove(AppPaths::iniFilePath());
    }

    void assign_data() {
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<bool>("autoAssign");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << "" << true << ""
                                 << "";
        QTest::newRow("one adapter becomes COM1") << "" << true << "/dev/ttyUSB0"
                                                  << "1=/dev/ttyUSB0";
        // The listed order does not count: /dev/ttyS0 is given first but gets number 3, after both
        // adapters.
        QTest::newRow("adapters before built-in ports")
            << "" << true << "/dev/ttyS0 /dev/ttyS1 /dev/ttyACM0 /dev/ttyUSB0"
            << "1=/dev/ttyACM0 2=/dev/ttyUSB0 3=/dev/ttyS0 4=/dev/ttyS1";
        // Compared as plain text, "ttyUSB10" would come before "ttyUSB2".
        QTest::newRow("numbers in names sort as numbers")
            << "" << true << "/dev/ttyUSB10 /dev/ttyUSB2 /dev/ttyUSB1"
            << "1=/dev/ttyUSB1 2=/dev/ttyUSB2 3=/dev/ttyUSB10";
        // 1 and 3 are taken by the map, so the listed ports fill 2, 4 and 5 in order.
        QTest::newRow("mapped numbers are skipped")
            << "1=/dev/pts/3 3=/dev/pts/4" << true << "/dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyS0"
            << "1=/dev/pts/3* 2=/dev/ttyUSB0 3=/dev/pts/4* 4=/dev/ttyUSB1 5=/dev/ttyS0";
        // /dev/ttyUSB0 is listed by the system too but keeps its mapped number 5, which leaves 1
        // for /dev/ttyUSB1.
        QTest::newRow("a mapped device is not numbered twice")
            << "5=/dev/ttyUSB0" << true << "/dev/ttyUSB0 /dev/ttyUSB1"
            << "1=/dev/ttyUSB1 5=/dev/ttyUSB0*";
        QTest::newRow("auto off keeps only the map")
            << "2=/dev/pts/9" << false << "/dev/ttyUSB0 /dev/ttyS0"
            << "2=/dev/pts/9*";
        QTest::newRow("numbers outside 1 to 16 are ignored")
            << "0=/dev/a 17=/dev/b 16=/dev/c" << false << ""
            << "16=/dev/c*";
        // The entry without a device does not reserve its number, so the adapter still becomes 1.
        QTest::newRow("empty entries are ignored") << "1=" << true << "/dev/ttyUSB0"
                                                   << "1=/dev/ttyUSB0";
    }

    void assign() {
        QFETCH(QString, mapped);
        QFETCH(bool, autoAssign);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        QCOMPARE(describe(PortMap::assign(mapFrom(mapped), autoAssign, listFrom(system))),
                 expected);
    }

    void assignStopsAtCom16() {
        QStringList system;
        for (int i = 0; i < 20; ++i)
            system << QStringLiteral("/dev/ttyUSB%1").arg(i);
        const QList<Entry> entries =
            PortMap::assign(mapFrom(QStringLiteral("4=/dev/pts/1")), true, system);
        QCOMPARE(entries.size(), 16);
        QCOMPARE(entries.last().number, 16);
        // Number 4 is mapped, so ttyUSB0 to ttyUSB2 get 1 to 3 and ttyUSB3 gets 5. From there on
        // the number is the device's plus 2, so 16 holds ttyUSB14, and ttyUSB15 to ttyUSB19 get
        // none.
        QCOMPARE(entries.last().device, QStringLiteral("/dev/ttyUSB14"));
    }

    void symbolicLinkToMappedDeviceCountsAsMapped() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile target(dir.filePath(QStringLiteral("ttyUSB0")));
        // Opening for writing creates the file, so the link has a real target to resolve to.
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        const QString link = dir.filePath(QStringLiteral("by-id-adapter"));
        QVERIFY(QFile::link(target.fileName(), link));
        const QList<Entry> entries =
            PortMap::assign({{2, link}}, true, {target.fileName(), QStringLiteral("/dev/ttyS0")});
        // If the link were not followed, the target would get number 1 as a second entry for the
        // same device. The entry keeps the path of the link as it was mapped, not that of its
        // target.
        QCOMPARE(describe(entries), QStringLiteral("1=/dev/ttyS0 2=") + link + QLatin1Char('*'));
    }

    void settingsFile_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("expected");
        // Without an Auto key the system ports are numbered as well, around the mapped COM2.
        QTest::newRow("map and auto") << "[PortMap]\r\nCOM2=/dev/pts/5\r\n"
                                      << "1=/dev/ttyUSB0 2=/dev/pts/5* 3=/dev/ttyS0";
        QTest::newRow("auto no") << "[PortMap]\r\nAuto=No\r\nCOM1=/dev/pts/5\r\n"
                                 << "1=/dev/pts/5*";
        QTest::newRow("key letter case") << "[portmap]\r\nauto=No\r\ncom7=/dev/pts/2\r\n"
                                         << "7=/dev/pts/2*";
        // A name that is no device path is kept as it is: the serial line factory decides
        // what it stands for.
        QTest::newRow("network port name")
            << "[PortMap]\r\nAuto=No\r\nCOM2=rfc2217://192.0.2.7:4001\r\n"
            << "2=rfc2217://192.0.2.7:4001*";
        QTest::newRow("no settings file") << ""
                                          << "1=/dev/ttyUSB0 2=/dev/ttyS0";
        // COM2 stands under another section here and must not be taken for a port mapping.
        QTest::newRow("other sections only") << "[COMPort]\r\nCOM=1\r\nCOM2=/dev/x\r\n"
                                             << "1=/dev/ttyUSB0 2=/dev/ttyS0";
    }

    void settingsFile() {
        QFETCH(QString, ini);
        QFETCH(QString, expected);
        // An empty text means no settings file at all, not an empty one. cleanup() has removed the
        // file of the row before.
        if (!ini.isEmpty())
            QVERIFY(writeSettingsFile(ini.toUtf8()));
        // Lists the built-in port first, while the expected texts have the adapter first, so the
        // sorting is covered on this path too.
        PortMap::setSystemPortLister([] {
            return QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
        });
        QCOMPARE(describe(PortMap::entries()), expected);
        const QList<Entry> entries = PortMap::entries();
        // Looking up a single number must agree with the full list.
        for (const Entry& e : entries)
            QCOMPARE(PortMap::devicePath(e.number), e.device);
    }

    void devicePathOfUnusedNumberIsEmpty_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("unused") << 3;
        QTest::newRow("zero") << 0;
        QTest::newRow("17") << 17;
        QTest::newRow("negative") << -1;
    }

    void devicePathOfUnusedNumberIsEmpty() {
        QFETCH(int, number);
        // Auto=No keeps the machine's own ports out, so only number 1 is in use whatever is
        // plugged in.
        QVERIFY(writeSettingsFile("[PortMap]\nAuto=No\nCOM1=/dev/pts/5\n"));
        QVERIFY(PortMap::devicePath(number).isEmpty());
    }

    void overrideWinsUntilRemoved() {
        QVERIFY(writeSettingsFile("[PortMap]\nAuto=No\nCOM2=/dev/pts/5\n"));
        PortMap::setOverride(2, QStringLiteral("/dev/pts/9"));
        // COM4 has no entry in the map, so an override can also add a number and not just replace
        // one.
        PortMap::setOverride(4, QStringLiteral("/dev/pts/8"));
        QCOMPARE(PortMap::devicePath(2), QStringLiteral("/dev/pts/9"));
        QCOMPARE(PortMap::devicePath(4), QStringLiteral("/dev/pts/8"));
        // A null device removes the override. Both have to go here, as cleanup() does not remove
        // overrides and later tests would see them.
        PortMap::setOverride(2, QString());
        PortMap::setOverride(4, QString());
        QCOMPARE(PortMap::devicePath(2), QStringLiteral("/dev/pts/5"));
        QVERIFY(PortMap::devicePath(4).isEmpty());
    }

    // A probe of all sixteen numbers lists the machine's ports once, and a port plugged in
    // after the probe is seen by the next lookup.
    void snapshotListsOnce() {
        QVERIFY(writeSettingsFile("[PortMap]\nCOM1=/dev/pts/5\n"));
        int listings = 0;
        QStringList machine{QStringLiteral("/dev/ttyUSB0")};
        // Captures by reference: `listings` counts the calls, and a port added to `machine` later
        // appears in the next listing.
        PortMap::setSystemPortLister([&] {
            ++listings;
            return machine;
        });
        {
            // The listing is reused for as long as this object lives, so the inner block decides
            // when it ends.
            const PortMap::SystemPortsSnapshot listedOnce;
            for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
                PortMap::devicePath(n);
            QCOMPARE(listings, 1);
            // Number 1 is mapped, so the one listed adapter gets 2.
            QCOMPARE(PortMap::devicePath(2), QStringLiteral("/dev/ttyUSB0"));
        }
        machine << QStringLiteral("/dev/ttyUSB1");
        QCOMPARE(PortMap::devicePath(3), QStringLiteral("/dev/ttyUSB1"));
        // The first listing served the sixteen lookups and the one after them; the second belongs
        // to the lookup of 3 after the snapshot ended.
        QCOMPARE(listings, 2);
    }

    void parsePortNumber_data() {
        QTest::addColumn<QString>("text");
        // 0 means that the text is no usable port number, which works because ports start at 1.
        QTest::addColumn<int>("number");
        QTest::newRow("COM3") << "COM3" << 3;
        QTest::newRow("com3") << "com3" << 3;
        QTest::newRow("3") << "3" << 3;
        QTest::newRow("COM16") << "COM16" << 16;
        QTest::newRow("COM17") << "COM17" << 0;
        QTest::newRow("COM0") << "COM0" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("COM") << "COM" << 0;
        QTest::newRow("COM-1") << "COM-1" << 0;
        // QString::toInt() accepts a leading plus sign, so a conversion alone would return 3 here.
        QTest::newRow("+3") << "+3" << 0;
        QTest::newRow("3a") << "3a" << 0;
        QTest::newRow("device path") << "/dev/ttyUSB0" << 0;
        // Too large for any integer type, so an overflow must give 0 and not a wrapped number.
        QTest::newRow("huge") << "99999999999999999999" << 0;
    }

    void parsePortNumber() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(PortMap::parsePortNumber(text), number);
    }
};

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
