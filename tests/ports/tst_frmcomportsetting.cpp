// SPDX-License-Identifier: MIT
#include "activitylog/activitylog.h"
#include "fixtures/deviceserver.h"
#include "platform/gui/dialogplacement.h"
#include "platform/serialport.h"
#include "portfixture.h"
#include "ports/frmcomportsetting.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>

using NumberList = QList<int>;
using FlagList = QList<bool>;

namespace {

// Marks a stored baud rate that is not to be written at all, which differs from writing an empty
// value.
const QString Absent = QStringLiteral("<absent>");
// The end of each failure box. It begins with the full stop that closes the reason, so the reason
// must come without one of its own.
const QString BoxEnd = QStringLiteral(".    \r\nPlease try to select another CommPort.");

// Writes the port map of `ptys` and the stored baud rate (Absent leaves it out).
void storeBaudRate(const QString& stored) {
    // Called after PortSetup is constructed, since that constructor writes the settings file.
    if (stored != Absent)
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, stored);
}

// Tests expect an empty string here for a key that was not stored.
QString readIni(QLatin1StringView key) {
    return ReadIni(Settings::ComPortSection, key);
}

// The helpers find the widgets by object name, so these tests depend on the names the dialog gives
// them.
QComboBox* cboPort(QWidget& dialog) {
    return dialog.findChild<QComboBox*>(QStringLiteral("cboPort"));
}
// The index is also the stored value: 0 is 57600bps and 1 is 115200bps.
QRadioButton* optBaudRate(QWidget& dialog, int index) {
    return dialog.findChild<QRadioButton*>(QStringLiteral("optBaudRate%1").arg(index));
}
QPushButton* button(QWidget& dialog, const char* name) {
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}
// Gives -1 when neither button is checked, so a comparison with 0 or 1 fails in that case.
int checkedRate(QWidget& dialog) {
    return optBaudRate(dialog, 0)->isChecked() ? 0 : (optBaudRate(dialog, 1)->isChecked() ? 1 : -1);
}
// Reads the COM number kept as the entry's data. The "No COM Port Available" entry gives 0.
int selectedNumber(QWidget& dialog) {
    return cboPort(dialog)->currentData().toInt();
}

// A name not listed here gives Return, which is how "key:Enter" works.
Qt::Key keyNamed(const QString& name) {
    if (name == QLatin1String("Down"))
        return Qt::Key_Down;
    if (name == QLatin1String("Up"))
        return Qt::Key_Up;
    if (name == QLatin1String("Esc"))
        return Qt::Key_Escape;
    return Qt::Key_Return;
}

// Does what a user does: "rate0"/"rate1" click a baud button, "port:N" picks COM N from the
// list, "key:K" presses and releases K in the list, "release:K" only releases it, "ok" and
// "cancel" click the buttons.
void act(QWidget& dialog, const QString& action) {
    // The part after the first colon: "port:2" gives "2", and "ok" gives an empty string. A COM
    // number that is not in the list makes findData() return -1, which clears the selection.
    const QString arg = action.section(QLatin1Char(':'), 1);
    if (action == QLatin1String("rate0") || action == QLatin1String("rate1"))
        optBaudRate(dialog, action.back().digitValue())->click();
    else if (action.startsWith(QLatin1String("port:")))
        cboPort(dialog)->setCurrentIndex(cboPort(dialog)->findData(arg.toInt()));
    else if (action.startsWith(QLatin1String("key:")))
        QTest::keyClick(cboPort(dialog), keyNamed(arg));
    else if (action.startsWith(QLatin1String("release:")))
        QTest::keyRelease(cboPort(dialog), keyNamed(arg));
    else if (action == QLatin1String("ok"))
        button(dialog, "cmdOK")->click();
    else if (action == QLatin1String("cancel"))
        button(dialog, "cmdCancel")->click();
    else
        QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
}

// An unknown action marks the test as failed, but QFAIL only leaves act(), so the remaining
// actions still run.
void actAll(QWidget& dialog, const QStringList& actions) {
    for (const QString& action : actions)
        act(dialog, action);
}

} // namespace

class TestFrmComPortSetting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        // Stops the clock, so the date in a baud rate note equals the one the test computes later.
        ActivityLog::setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(15, 6, 7)); });
    }
    // Removes the log so that notes from one test are not found by the next, and takes the fixed
    // clock away again.
    void cleanup() {
        QFile::remove(ActivityLog::logPath());
        ActivityLog::setClock({});
    }

    // A result of 0 stands for no port. "COM" must be in capitals and followed by digits, so
    // "(com3)" and "COMx)" both give 0.
    void portFromEntryText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("one digit") << "Communications Port (COM3)" << 3;
        QTest::newRow("two digits") << "Communications Port (COM12)" << 12;
        QTest::newRow("sixteen") << "Communications Port (COM16)" << 16;
        QTest::newRow("no port entry") << "No COM Port Available" << 0;
        QTest::newRow("lower case") << "Communications Port (com3)" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no digits after COM") << "COMx)" << 0;
    }

    void portFromEntryText() {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(frmCOMPortSetting::portFromEntryText(text), port);
    }

    // "remembered" is the port in use before the dialog opens. OK starts disabled when there is
    // nothing to store, which the rows vary by port and by stored rate.
    void opening_data() {
        QTest::addColumn<NumberList>("ptys");
        QTest::addColumn<int>("remembered");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("selected"); // COM number, 0 for "No COM Port Available"
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("frameTitle");

        const QString many = QStringLiteral("Available COM Ports:");
        const QString one = QStringLiteral("Available COM Port:");
        QTest::newRow("stored 115200, port in use found")
            << NumberList{1, 2} << 1 << "1" << 1 << 1 << false << many;
        QTest::newRow("stored 57600, one port")
            << NumberList{1} << 1 << "0" << 0 << 1 << false << one;
        // COM5 is not among the ports, so COM2 is selected. It differs from the port in use, so OK
        // is enabled at once.
        QTest::newRow("port in use gone: first port offered")
            << NumberList{2, 3} << 5 << "0" << 0 << 2 << true << many;
        // The ports are those of the row above, but the stored rate is 115200. Selecting that rate
        // comes last and matches what is stored, so OK ends up disabled although COM2 is not the
        // port in use.
        QTest::newRow("port in use gone, stored 115200: the rate decides last")
            << NumberList{2, 3} << 5 << "1" << 1 << 2 << false << many;
        QTest::newRow("no port") << NumberList{} << 1 << "0" << 0 << 0 << false << one;
        // "1junk" is read as "1", so 115200 is selected and OK stays disabled as for a proper
        // value.
        QTest::newRow("only the first character counts")
            << NumberList{1} << 1 << "1junk" << 1 << 1 << false << one;
        // A value that is neither 0 nor 1 selects 57600 and enables OK, so a usable rate can be
        // stored without changing anything first. The next two rows expect the same for "x" and
        // for a missing key.
        QTest::newRow("stored rate 2 is no rate in use")
            << NumberList{1} << 1 << "2" << 0 << 1 << true << one;
        QTest::newRow("stored rate not a digit")
            << NumberList{1} << 1 << "x" << 0 << 1 << true << one;
        QTest::newRow("stored rate missing")
            << NumberList{1} << 1 << Absent << 0 << 1 << true << one;
    }

    void opening() {
        QFETCH(NumberList, ptys);
        QFETCH(int, remembered);
        QFETCH(QString, stored);
        QFETCH(int, rate);
        QFETCH(int, selected);
        QFETCH(bool, okEnabled);
        QFETCH(QString, frameTitle);

        PortSetup setup(ptys);
        storeBaudRate(stored);
        SerialPortControl port;
        port.setCommPort(remembered);
        frmCOMPortSetting dialog(port, nullptr);

        QCOMPARE(dialog.windowTitle(), QStringLiteral("COM Port Settings"));
        QCOMPARE(checkedRate(dialog), rate);
        QCOMPARE(selectedNumber(dialog), selected);
        // With no port there is nothing to choose, so the list is disabled and shows its one line
        // of text.
        QCOMPARE(cboPort(dialog)->isEnabled(), selected != 0);
        if (selected == 0)
            QCOMPARE(cboPort(dialog)->currentText(), QStringLiteral("No COM Port Available"));
        else
            QCOMPARE(cboPort(dialog)->toolTip(), setup.path(selected));
        QCOMPARE(button(dialog, "cmdOK")->isEnabled(), okEnabled);
        QCOMPARE(dialog.findChild<QGroupBox*>(QStringLiteral("Frame1"))->title(), frameTitle);
        // Falling back to 57600 from an unusable stored rate does not count as a change either.
        QVERIFY(!dialog.baudRateChanged());
        QCOMPARE(dialog.rememberedPort(), remembered);
        // Filling the list must not move the main port, even when its number was not found and
        // another one is selected.
        QVERIFY(!port.portOpen());
        QCOMPARE(port.commPort(), remembered);
    }

    // "okAfterEach" holds one flag for each action, in the same order. "changed" is what
    // baudRateChanged() gives after the last action.
    void okButtonRules_data() {
        QTest::addColumn<NumberList>("ptys");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<FlagList>("okAfterEach");
        QTest::addColumn<bool>("changed");

        QTest::newRow("stored 115200: 57600 enables, 115200 disables")
            << NumberList{1} << "1" << QStringList{QStringLiteral("rate0"), QStringLiteral("rate1")}
            << FlagList{true, false} << false;
        QTest::newRow("another port enables, the port in use disables")
            << NumberList{1, 2} << "0"
            << QStringList{QStringLiteral("port:2"), QStringLiteral("port:1")}
            << FlagList{true, false} << false;
        // OK follows the control touched last. After "rate0" the rate equals the stored one, so OK
        // is disabled although COM2 is still selected in place of COM1.
        QTest::newRow("port change, then the stored rate: the rate decides")
            << NumberList{1, 2} << "0"
            << QStringList{QStringLiteral("port:2"), QStringLiteral("rate1"),
                           QStringLiteral("rate0")}
            << FlagList{true, true, false} << false;
        // The reverse case: going back to COM1 disables OK while 115200 is still selected.
        // baudRateChanged() stays true, because it looks at the rate and not at the button.
        QTest::newRow("rate change, then the port in use: the port decides")
            << NumberList{1, 2} << "0"
            << QStringList{QStringLiteral("rate1"), QStringLiteral("port:2"),
                           QStringLiteral("port:1")}
            << FlagList{true, true, false} << true;
        // The change of rate is still noted, so "changed" is true while OK stays disabled.
        QTest::newRow("no port: a rate change cannot enable OK")
            << NumberList{} << "0" << QStringList{QStringLiteral("rate1")} << FlagList{false}
            << true;
    }

    void okButtonRules() {
        QFETCH(NumberList, ptys);
        QFETCH(QString, stored);
        QFETCH(QStringList, actions);
        QFETCH(FlagList, okAfterEach);
        QFETCH(bool, changed);

        PortSetup setup(ptys);
        storeBaudRate(stored);
        SerialPortControl port;
        port.setCommPort(1);
        frmCOMPortSetting dialog(port, nullptr);
        // Checked after each step and not just at the end, because the same selections can leave
        // OK enabled or disabled depending on their order.
        for (int i = 0; i < actions.size(); ++i) {
            act(dialog, actions[i]);
            QVERIFY2(button(dialog, "cmdOK")->isEnabled() == okAfterEach[i],
                     qPrintable(actions[i]));
        }
        QCOMPARE(dialog.baudRateChanged(), changed);
    }

    // "status" is the status text before OK and "newStatus" the one after it. "com" and "rate" are
    // the values expected in the settings file.
    void okStores_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("com");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("newStatus");
        QTest::addColumn<QString>("note"); // last line of the baud note, empty for none

        QTest::newRow("port only")
            << "0" << QStringList{QStringLiteral("port:2")} << "Ready on COM1 (57600bps)."
            << "2"
            << "0"
            << "Ready on COM2 (57600bps)."
            << "";
        QTest::newRow("rate only, to 57600")
            << "1" << QStringList{QStringLiteral("rate0")} << "Ready on COM1 (115200bps)."
            << "1"
            << "0"
            << "Ready on COM1 (57600bps)."
            << "Changed: 115200bps to 57600bps.";
        QTest::newRow("rate only, to 115200")
            << "0" << QStringList{QStringLiteral("rate1")} << "Ready on COM1 (57600bps)."
            << "1"
            << "1"
            << "Ready on COM1 (115200bps)."
            << "Changed: 57600bps to 115200bps.";
        QTest::newRow("port and rate")
            << "0" << QStringList{QStringLiteral("port:2"), QStringLiteral("rate1")}
            << "Ready on COM1 (57600bps)."
            << "2"
            << "1"
            << "Ready on COM2 (115200bps)."
            << "Changed: 57600bps to 115200bps.";
        // The order matters: "rate0" returns to the stored rate and disables OK, and "port:2"
        // enables it again. The rate ends where it began, so no note is due.
        QTest::newRow("rate back and forth leaves no note")
            << "0"
            << QStringList{QStringLiteral("rate1"), QStringLiteral("rate0"),
                           QStringLiteral("port:2")}
            << "Ready on COM1 (57600bps)."
            << "2"
            << "0"
            << "Ready on COM2 (57600bps)."
            << "";
        // The text has no "COM" in capitals. The "com" in "completed" does not count, so the
        // result of the operation stays visible.
        QTest::newRow("status after an operation is kept")
            << "0" << QStringList{QStringLiteral("port:2")}
            << "Programming was completed successfully."
            << "2"
            << "0"
            << "Programming was completed successfully."
            << "";
        // The place of "COM" decides. At the very start of the text it leaves the status alone;
        // further in, as in "Ready on COM1" or the "Lost COM1" of the next row, the whole text is
        // replaced.
        QTest::newRow("status beginning with COM is kept")
            << "0" << QStringList{QStringLiteral("port:2")} << "COM1 is not available."
            << "2"
            << "0"
            << "COM1 is not available."
            << "";
        QTest::newRow("status naming COM later is replaced")
            << "0" << QStringList{QStringLiteral("port:2")} << "Lost COM1"
            << "2"
            << "0"
            << "Ready on COM2 (57600bps)."
            << "";
        // No action is needed, since "x" has OK enabled from the start. Pressing it stores 0, and
        // an empty status stays empty.
        QTest::newRow("unusable stored rate is repaired without a note")
            << "x" << QStringList{} << ""
            << "1"
            << "0"
            << ""
            << "";
    }

    void okStores() {
        QFETCH(QString, stored);
        QFETCH(QStringList, actions);
        QFETCH(QString, status);
        QFETCH(QString, com);
        QFETCH(QString, rate);
        QFETCH(QString, newStatus);
        QFETCH(QString, note);

        PortSetup setup({1, 2});
        storeBaudRate(stored);
        // Text already in the log shows that a note is added after it and that nothing is written
        // when no note is due.
        const QByteArray earlier = "earlier entry\r\n";
        QVERIFY(writeFile(ActivityLog::logPath(), earlier));
        SerialPortControl port;
        port.setCommPort(1);
        // The dialog is given a pointer to this string, so it is declared first and outlives the
        // dialog.
        QString statusText = status;
        frmCOMPortSetting dialog(port, nullptr, &statusText);
        QSignalSpy finished(&dialog, &QDialog::finished);
        actAll(dialog, actions);
        // Clicking a disabled button does nothing, so without this check a wrong OK state would
        // only show up as a missing result.
        QVERIFY(button(dialog, "cmdOK")->isEnabled());
        act(dialog, QStringLiteral("ok"));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(readIni(Settings::ComKey), com);
        QCOMPARE(readIni(Settings::BaudRateKey), rate);
        QCOMPARE(statusText, newStatus);
        QVERIFY(!port.portOpen());
        // The main port takes the new number but is left closed after the test-open.
        QCOMPARE(port.commPort(), com.toInt());
        // The expected log is the earlier text, then the heading, the date from the fixed clock
        // and the row's "note" as last line.
        QByteArray log = earlier;
        if (!note.isEmpty())
            log += " \r\nBaud rate changed:\r\nDate: " +
                   ActivityLog::stamp(ActivityLog::now()).toUtf8() + "\r\n" + note.toUtf8() +
                   "\r\n";
        QCOMPARE(readFileOrEmpty(ActivityLog::logPath()), log);
    }

    // "box" tells whether a message is expected, and "textPart" is the reason it must contain.
    void failedTestOpen_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("box");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("held by another program") << "held" << true << "Another program holds it";
        QTest::newRow("device gone since the list was made") << "gone" << true << "no such device";
        // The device is /dev/null, which exists but is no serial port. OK fails here as in the
        // other rows, only without a message.
        QTest::newRow("not a serial device: no box") << "not serial" << false << "";
    }

    void failedTestOpen() {
        QFETCH(QString, failure);
        QFETCH(bool, box);
        QFETCH(QString, textPart);

        PortSetup setup({1, 2});
        storeBaudRate(QStringLiteral("0"));
        QVERIFY(writeFile(ActivityLog::logPath(), "earlier entry\r\n"));
        ScriptedDialogs dialogs;
        SerialPortControl port;
        port.setCommPort(1);
        QString statusText = QStringLiteral("Ready on COM1 (57600bps).");
        frmCOMPortSetting dialog(port, nullptr, &statusText);
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Both the port and the rate are changed, so the later checks would catch either of them
        // being stored by an OK that failed.
        actAll(dialog, {QStringLiteral("port:2"), QStringLiteral("rate1")});

        // The failure is set up only now. Before the dialog was constructed it would have kept
        // COM2 out of the list, and there would be nothing to choose.
        SerialPortControl holder;
        QString device = setup.path(2);
        if (failure == QLatin1String("held")) {
            holder.setCommPort(2);
            QVERIFY(holder.setPortOpen(true));
        } else {
            device =
                failure == QLatin1String("gone") ? missingDevice() : QStringLiteral("/dev/null");
            // writeMap() replaces the whole settings file, so the stored baud rate has to be given
            // again. COM1 keeps its working device.
            setup.writeMap({{1, setup.path(1)}, {2, device}}, "[COMPort]\r\nBaudRate=0\r\n");
        }
        // Read after the rewrite above, so a difference later can only come from pressing OK.
        const QByteArray settingsBefore = readFileOrEmpty(AppPaths::iniFilePath());
        act(dialog, QStringLiteral("ok"));

        QCOMPARE(dialogs.messages().size(), box ? 1 : 0);
        if (box) {
            const ScriptedDialogs::Call shown = dialogs.messages().first();
            QCOMPARE(shown.title, QStringLiteral("CommPort Error"));
            QCOMPARE(shown.icon, QMessageBox::Warning);
            QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            // For a device that is gone the text begins "COM2 is not available. COM2
            // (/nonexistent/tty)".
            QVERIFY2(shown.text.startsWith(QStringLiteral("COM2 is not available. COM2 (") +
                                           device + QLatin1Char(')')),
                     qPrintable(shown.text));
            QVERIFY2(shown.text.endsWith(BoxEnd), qPrintable(shown.text));
            QVERIFY2(shown.text.contains(textPart), qPrintable(shown.text));
            // A reason ending in its own full stop would give ".." together with the one in
            // BoxEnd.
            QVERIFY2(!shown.text.contains(QLatin1String("..")), qPrintable(shown.text));
        }
        // The dialog stays open with nothing stored, logged or shown, back on the port in use.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(readFileOrEmpty(AppPaths::iniFilePath()), settingsBefore);
        QCOMPARE(readFileOrEmpty(ActivityLog::logPath()), QByteArray("earlier entry\r\n"));
        QCOMPARE(statusText, QStringLiteral("Ready on COM1 (57600bps)."));
        QVERIFY(!port.portOpen());
        QCOMPARE(port.commPort(), 1);
        // The error of the failed test-open must not stay behind on the main port.
        QCOMPARE(port.errorNumber(), 0);

        // Cancel now leaves the main port where it was.
        act(dialog, QStringLiteral("cancel"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(port.commPort(), 1);
    }

    // A network port is listed with its address and without a connection; choosing it
    // connects once for the test-open and ends that connection.
    void networkPort_data() {
        QTest::addColumn<bool>("served");
        QTest::newRow("server answers") << true;
        QTest::newRow("connection refused") << false;
    }

    void networkPort() {
        QFETCH(bool, served);
        // Constructed for both rows, so its connection count can be read in either. In the refused
        // row the address leads elsewhere and the count stays 0.
        FakeDeviceServer server(FakeDeviceServer::ConfirmFirstOnly);
        const QString address =
            served ? server.name() : QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort());
        PortSetup setup({1}, {{5, address}});
        storeBaudRate(QStringLiteral("0"));
        ScriptedDialogs dialogs;
        SerialPortControl port;
        port.setCommPort(1);
        frmCOMPortSetting dialog(port, nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);

        // COM1 and COM5 are both listed, although in the refused row nothing answers at COM5. The
        // list is made without connecting, so that failure appears only on OK.
        QCOMPARE(cboPort(dialog)->count(), 2);
        QCOMPARE(server.connections, 0);
        act(dialog, QStringLiteral("port:5"));
        QCOMPARE(cboPort(dialog)->currentText(), QStringLiteral("Communications Port (COM5)"));
        QCOMPARE(cboPort(dialog)->toolTip(), address);
        act(dialog, QStringLiteral("ok"));

        QVERIFY(!port.portOpen());
        if (served) {
            QCOMPARE(dialogs.messages().size(), 0);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(readIni(Settings::ComKey), QStringLiteral("5"));
            // One connection in all: the test-open on OK makes it, and neither listing the port
            // nor selecting it adds another.
            QCOMPARE(server.connections, 1);
            // The server learns of the disconnection through the event loop, so this check waits
            // for it.
            QTRY_COMPARE(server.disconnections, 1);
            // What follows is for the refused row, where the dialog stays open and the main port
            // stays on COM1.
            return;
        }
        QCOMPARE(dialogs.messages().size(), 1);
        const QString text = dialogs.messages().first().text;
        QVERIFY2(text.startsWith(QStringLiteral("COM5 is not available. COM5 (") + address +
                                 QLatin1Char(')')),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("connection refused")), qPrintable(text));
        QVERIFY2(text.endsWith(BoxEnd), qPrintable(text));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(port.commPort(), 1);
    }

    // The ports are COM1 to COM3 with 57600 stored. "selected" and "okEnabled" are read after the
    // last action, also when it closed the dialog.
    void keys_data() {
        QTest::addColumn<int>("remembered");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<int>("result");  // -1 still open
        QTest::addColumn<QString>("com"); // stored COM, empty for none

        QTest::newRow("Down selects the next port")
            << 1 << QStringList{QStringLiteral("key:Down")} << 2 << true << -1 << "";
        QTest::newRow("Down on the last entry stays")
            << 3 << QStringList{QStringLiteral("key:Down")} << 3 << false << -1 << "";
        QTest::newRow("Up on the first entry stays")
            << 1 << QStringList{QStringLiteral("key:Up")} << 1 << false << -1 << "";
        QTest::newRow("Down, then Up back to the port in use")
            << 1 << QStringList{QStringLiteral("key:Down"), QStringLiteral("key:Up")} << 1 << false
            << -1 << "";
        QTest::newRow("Enter on another port stores it")
            << 1 << QStringList{QStringLiteral("key:Down"), QStringLiteral("key:Enter")} << 2
            << true << int(QDialog::Accepted) << "2";
        // Enter in the list goes by the selected port and not by the OK button. The new rate
        // enables OK, but COM1 is the port in use, so nothing is stored and the dialog stays open.
        QTest::newRow("Enter on the port in use does nothing, even with OK enabled")
            << 1 << QStringList{QStringLiteral("rate1"), QStringLiteral("key:Enter")} << 1 << true
            << -1 << "";
        // "key:Down" moves to COM2. The lone releases after it must neither store, nor cancel, nor
        // move on to COM3.
        QTest::newRow("a release without its press does nothing")
            << 1
            << QStringList{QStringLiteral("key:Down"), QStringLiteral("release:Enter"),
                           QStringLiteral("release:Esc"), QStringLiteral("release:Down")}
            << 2 << true << -1 << "";
        // The list still shows COM2 after Esc, but no COM number is stored and the main port does
        // not move.
        QTest::newRow("Esc cancels")
            << 1 << QStringList{QStringLiteral("key:Down"), QStringLiteral("key:Esc")} << 2 << true
            << int(QDialog::Rejected) << "";
        QTest::newRow("Cancel button")
            << 1
            << QStringList{QStringLiteral("rate1"), QStringLiteral("port:3"),
                           QStringLiteral("cancel")}
            << 3 << true << int(QDialog::Rejected) << "";
    }

    void keys() {
        QFETCH(int, remembered);
        QFETCH(QStringList, actions);
        QFETCH(int, selected);
        QFETCH(bool, okEnabled);
        QFETCH(int, result);
        QFETCH(QString, com);

        PortSetup setup({1, 2, 3});
        storeBaudRate(QStringLiteral("0"));
        SerialPortControl port;
        port.setCommPort(remembered);
        frmCOMPortSetting dialog(port, nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Shown, so that the dialog has its default button as a user sees it.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        actAll(dialog, actions);

        // The dialog is a local object, so its widgets can still be read after it has closed.
        QCOMPARE(selectedNumber(dialog), selected);
        QCOMPARE(button(dialog, "cmdOK")->isEnabled(), okEnabled);
        // A result of -1 means the dialog must not have finished; otherwise it must have finished
        // exactly once.
        QCOMPARE(finished.count(), result < 0 ? 0 : 1);
        if (result >= 0)
            QCOMPARE(finished.at(0).at(0).toInt(), result);
        QCOMPARE(readIni(Settings::ComKey), com);
        // The rate stays 0 in each row: where "rate1" is used, the dialog is cancelled or Enter
        // does nothing.
        QCOMPARE(readIni(Settings::BaudRateKey), QStringLiteral("0"));
        QVERIFY(!port.portOpen());
        // The main port moves only when a number was stored.
        QCOMPARE(port.commPort(), com.isEmpty() ? remembered : com.toInt());
    }

    // Tabbing from the port list into the baud rates lands on the selected rate, so Space
    // changes nothing; Shift+Tab goes back to the list.
    void tabLandsOnSelectedRate() {
        PortSetup setup({1});
        storeBaudRate(QStringLiteral("1"));
        SerialPortControl port;
        port.setCommPort(1);
        frmCOMPortSetting dialog(port, nullptr);
        dialog.show();
        // Waits for the window to be active and not merely exposed, because keyboard focus needs
        // an active window.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        cboPort(dialog)->setFocus();
        QTest::keyClick(cboPort(dialog), Qt::Key_Tab);
        // The stored rate is 115200, so Tab must skip the first button and land on index 1.
        // Landing on index 0 would let Space change the rate.
        QCOMPARE(QApplication::focusWidget(), optBaudRate(dialog, 1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(checkedRate(dialog), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), cboPort(dialog));
    }

    // What a screen reader says of each control: the baud rates are a group of their own,
    // named by its title and labelling its buttons; the list is labelled by the port group.
    void accessibleNames_data() {
        QTest::addColumn<NumberList>("ptys");
        QTest::addColumn<QString>("portGroup");
        QTest::newRow("one port") << NumberList{1} << "Available COM Port:";
        QTest::newRow("two ports") << NumberList{1, 2} << "Available COM Ports:";
    }

    void accessibleNames() {
        QFETCH(NumberList, ptys);
        QFETCH(QString, portGroup);
        PortSetup setup(ptys);
        SerialPortControl port;
        port.setCommPort(1);
        frmCOMPortSetting dialog(port, nullptr);
        auto face = [&](const char* name) {
            return QAccessible::queryAccessibleInterface(
                dialog.findChild<QWidget*>(QLatin1String(name)));
        };
        auto labels = [](QAccessibleInterface* control) {
            QStringList names;
            for (const auto& [label, relation] : control->relations(QAccessible::Label))
                names << label->text(QAccessible::Name);
            return names;
        };
        QCOMPARE(QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Name),
                 QStringLiteral("COM Port Settings"));
        const QList<QPair<const char*, QString>> names = {
            {"Frame1", portGroup},
            {"Frame2", QStringLiteral("Baud Rate:")},
            {"optBaudRate0", QStringLiteral("57600")},
            {"optBaudRate1", QStringLiteral("115200")},
            {"cmdOK", QStringLiteral("OK")},
            {"cmdCancel", QStringLiteral("Cancel")}};
        for (const auto& [control, name] : names)
            QCOMPARE(face(control)->text(QAccessible::Name), name);
        QCOMPARE(face("Frame2")->role(), QAccessible::Grouping);
        for (const char* rate : {"optBaudRate0", "optBaudRate1"})
            QCOMPARE(labels(face(rate)), QStringList{QStringLiteral("Baud Rate:")});
        QCOMPARE(labels(face("cboPort")), QStringList{portGroup});
        QCOMPARE(labels(face("Frame2")), QStringList{portGroup});
    }

    void placedBelowMainWindow() {
        PortSetup setup({1});
        QWidget mainWindow;
        mainWindow.setGeometry(120, 150, 500, 400);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        SerialPortControl port;
        frmCOMPortSetting dialog(port, &mainWindow);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QScreen* screen = mainWindow.screen();
        // The distance grows with the screen resolution: at 96 dots per inch it is 1000 * 96 /
        // 1440 = 66.7, rounded to 67 pixels.
        const int offset = int(std::lround(1000.0 * screen->logicalDotsPerInchY() / 1440.0));
        const QRect frame = dialog.frameGeometry();
        // Measured between the tops of the two window frames, title bars included, so both sides
        // use frameGeometry().
        QCOMPARE(frame.top(), mainWindow.frameGeometry().top() + offset);
        const QRect area = screen->geometry();
        // Across, the dialog is centred on the screen and not on the main window. One pixel is
        // allowed for rounding when a width is even.
        QVERIFY(std::abs(frame.center().x() - area.center().x()) <= 1);
        QCOMPARE(dialog.size(), dialog.minimumSize()); // a fixed dialog
        QCOMPARE(dialog.size(), dialog.maximumSize());
    }

    // Both rows select COM2 first and differ only in the button, so the Cancel row shows that a
    // selection alone changes nothing.
    void entryPoint_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("newStatus");
        QTest::newRow("OK") << "ok" << true << "Ready on COM2 (57600bps).";
        QTest::newRow("Cancel") << "cancel" << false << "Ready on COM1 (57600bps).";
    }

    void entryPoint() {
        QFETCH(QString, press);
        QFETCH(bool, stored);
        QFETCH(QString, newStatus);

        PortSetup setup({1, 2});
        storeBaudRate(QStringLiteral("0"));
        SerialPortControl port;
        port.setCommPort(1);
        QString statusText = QStringLiteral("Ready on COM1 (57600bps).");
        bool shown = false;
        // Scheduled before the call below, which does not return until the dialog closes. The
        // handler runs inside the dialog's event loop and presses the buttons there.
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            // Checked later with QVERIFY, so the test also fails if a different modal window was
            // open or none at all.
            shown = dialog && dialog->objectName() == QLatin1String("frmCOMPortSetting");
            if (!dialog)
                return;
            actAll(*dialog, {QStringLiteral("port:2"), press});
        });
        QCOMPARE(ShowComPortSettings(nullptr, port, &statusText), stored);
        QVERIFY(shown);
        QCOMPARE(statusText, newStatus);
        // Cancel leaves the COM number unwritten, which reads back as an empty string.
        QCOMPARE(readIni(Settings::ComKey), stored ? QStringLiteral("2") : QString());
        QVERIFY(!port.portOpen());
    }
};

QTEST_MAIN(TestFrmComPortSetting)
#include "tst_frmcomportsetting.moc"
