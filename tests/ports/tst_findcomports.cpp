// SPDX-License-Identifier: MIT
#include "platform/serialport.h"
#include "portfixture.h"
#include "ports/findcomports.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

using NumberList = QList<int>;

namespace {

// Collects the entries in list order, so one comparison covers their number, order and wording.
QStringList entryTexts(const QComboBox& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.itemText(i);
    return texts;
}

// Builds the expected entries from COM numbers. An empty list of numbers still gives one entry,
// the "No COM Port Available" line, so entriesFor({}) is not an empty list.
QStringList entriesFor(const NumberList& numbers) {
    QStringList texts;
    for (int n : numbers)
        texts << QStringLiteral("Communications Port (COM%1)").arg(n);
    if (texts.isEmpty())
        texts << QStringLiteral("No COM Port Available");
    return texts;
}

} // namespace

// Tests FindCOMPorts() against pseudo-terminals. PortSetup decides which COM numbers exist, the
// function probes them through the given port control and fills the combo box, and the tests then
// check both the list and the state the control was left in.
class TestFindComPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entryText() {
        QCOMPARE(ComPorts::entryText(3), QStringLiteral("Communications Port (COM3)"));
        QCOMPARE(ComPorts::entryText(12), QStringLiteral("Communications Port (COM12)"));
    }

    // "selected" is an index into the list, not a COM number: with 10, 12 and 16 listed and 16
    // remembered it is 2. When the remembered port is not listed, the first entry, index 0, is
    // expected.
    void discovery_data() {
        QTest::addColumn<NumberList>("ptys");    // numbers that open
        QTest::addColumn<NumberList>("missing"); // numbers mapped to a path with no device
        QTest::addColumn<NumberList>("held");    // ptys another program holds open
        QTest::addColumn<int>("remembered");
        QTest::addColumn<NumberList>("listed");
        QTest::addColumn<int>("selected");

        QTest::newRow("1, 3 and 4 open, remembered 3")
            << NumberList{1, 3, 4} << NumberList{2} << NumberList{} << 3 << NumberList{1, 3, 4}
            << 1;
        QTest::newRow("remembered port has no device")
            << NumberList{1, 4} << NumberList{3} << NumberList{} << 3 << NumberList{1, 4} << 0;
        QTest::newRow("remembered port not mapped")
            << NumberList{5, 9} << NumberList{} << NumberList{} << 2 << NumberList{5, 9} << 0;
        // COM3 has a working device here but is already open elsewhere, so it must be left out
        // just like a missing one, and the choice falls back to COM1 at index 0.
        QTest::newRow("remembered port held by another program")
            << NumberList{1, 3} << NumberList{} << NumberList{3} << 3 << NumberList{1} << 0;
        QTest::newRow("remembered is the last of two-digit numbers")
            << NumberList{10, 12, 16} << NumberList{11} << NumberList{} << 16
            << NumberList{10, 12, 16} << 2;
        QTest::newRow("remembered is the first")
            << NumberList{7, 8} << NumberList{} << NumberList{} << 7 << NumberList{7, 8} << 0;
        // Index 0 is then the "No COM Port Available" line.
        QTest::newRow("no port opens")
            << NumberList{} << NumberList{1, 2, 16} << NumberList{} << 4 << NumberList{} << 0;
        QTest::newRow("the only port is held")
            << NumberList{6} << NumberList{} << NumberList{6} << 6 << NumberList{} << 0;
        QTest::newRow("nothing mapped, no remembered port")
            << NumberList{} << NumberList{} << NumberList{} << 0 << NumberList{} << 0;
    }

    void discovery() {
        QFETCH(NumberList, ptys);
        QFETCH(NumberList, missing);
        QFETCH(NumberList, held);
        QFETCH(int, remembered);
        QFETCH(NumberList, listed);
        QFETCH(int, selected);

        QMap<int, QString> devices;
        for (int n : missing)
            devices.insert(n, missingDevice());
        PortSetup setup(ptys, devices);
        QVERIFY(setup.valid());
        std::vector<std::unique_ptr<SerialPortControl>> holders;
        // The ports are taken before FindCOMPorts() runs and stay open until the end of the test,
        // so the probe meets them in use.
        for (int n : held) {
            holders.push_back(std::make_unique<SerialPortControl>());
            holders.back()->setCommPort(n);
            QVERIFY(holders.back()->setPortOpen(true));
        }

        SerialPortControl port;
        port.setCommPort(remembered);
        QComboBox list;
        // Connected while the list is still empty. A combo box selects its first entry by itself
        // when one is added, and such an extra change would be counted here.
        QSignalSpy selections(&list, &QComboBox::currentIndexChanged);
        FindCOMPorts(port, list);

        QCOMPARE(entryTexts(list), entriesFor(listed));
        QCOMPARE(list.currentIndex(), selected);
        // The list's handler runs once, and sees the final choice.
        QCOMPARE(selections.count(), 1);
        QCOMPARE(selections.at(0).at(0).toInt(), selected);
        // Each entry carries its COM number as data and its device path as tool tip. With no port
        // listed the loop does not run.
        for (int i = 0; i < listed.size(); ++i) {
            QCOMPARE(list.itemData(i).toInt(), listed[i]);
            QCOMPARE(list.itemData(i, Qt::ToolTipRole).toString(), setup.path(listed[i]));
        }
        // Probing tries other numbers on this same control, so it must end closed, back on its old
        // number and without an error left over, even if that number was not found.
        QVERIFY(!port.portOpen());
        QCOMPARE(port.commPort(), remembered);
        QCOMPARE(port.errorNumber(), 0);
        for (const auto& holder : holders)
            QVERIFY(holder->portOpen()); // probing leaves other programs' ports alone
    }

    void portsAboveSixteenNeverOffered() {
        PseudoTerminal beyond;
        // COM17 gets a device that can be opened, both in the settings file and as an override, so
        // its absence from the list comes from its number and not from a missing device.
        PortSetup setup({16}, {{17, beyond.path}});
        PortMap::setOverride(17, beyond.path);
        SerialPortControl port;
        port.setCommPort(17);
        QComboBox list;
        FindCOMPorts(port, list);
        // Reset ahead of the checks, because a failing QCOMPARE leaves the test at once and the
        // override is not tied to an object that would undo it.
        PortMap::setOverride(17, QString());
        QCOMPARE(entryTexts(list), entriesFor({16}));
        QCOMPARE(port.commPort(), 17);
    }

    void portOpenOnEntryIsClosed() {
        PortSetup setup({2, 5});
        SerialPortControl port;
        port.setCommPort(5);
        QVERIFY(port.setPortOpen(true));
        QComboBox list;
        FindCOMPorts(port, list);
        QVERIFY(!port.portOpen());
        QCOMPARE(port.commPort(), 5);
        // Closed before probing, so its own port is found too.
        QCOMPARE(entryTexts(list), entriesFor({2, 5}));
        QCOMPARE(list.currentIndex(), 1);
    }

    void listFilledAgainHoldsOnlyNewEntries() {
        PortSetup setup({1, 2});
        SerialPortControl port;
        port.setCommPort(2);
        QComboBox list;
        FindCOMPorts(port, list);
        // COM2 drops out of the map and COM1 now points to no device, so the second run finds
        // nothing. Entries kept from the first run would show up beside the "No COM Port
        // Available" line.
        setup.writeMap({{1, missingDevice()}});
        FindCOMPorts(port, list);
        QCOMPARE(entryTexts(list), entriesFor({}));
        QCOMPARE(list.currentIndex(), 0);
    }
};

QTEST_MAIN(TestFindComPorts)
#include "tst_findcomports.moc"
