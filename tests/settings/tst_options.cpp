// SPDX-License-Identifier: MIT
#include "platform/apppaths.h"
#include "settings/desktopintegration.h"
#include "settings/gui/frmoptions.h"
#include "settings/settingsstore.h"
#include "support/testfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

// Runs the real options dialog against real files: each test seeds the ini file, the file-type
// entry or the desktop launcher, drives frmOptions through its controls, then checks what was
// stored and what exists on disk. The helpers here read that state back from disk, so a test never
// relies on what the dialog says about itself. All tests share those same files, and init()
// removes them first to keep tests independent. Most tests construct the dialog directly and call
// loadSettings() where stored values matter; the last one goes through ShowOptionsDialog()
// instead.
QString option(QLatin1StringView key) {
    return ReadIni(Settings::OptionsSection, key);
}

// Stores a value; an empty one leaves the key out, as in a file that never had it.
void storeOption(QLatin1StringView key, const QString& value) {
    // Skipping the write does not erase a value stored earlier, so an absent key also depends on
    // init() having deleted the ini file.
    if (!value.isEmpty())
        WriteIni(Settings::OptionsSection, key, value);
}

// Gives the index of the checked button, or -1 when none is checked, which is the state of a
// dialog whose settings were not loaded.
int selectedLogOption(const frmOptions& dialog) {
    for (int i = 0; i < 3; ++i) {
        if (dialog.optLogOption[i]->isChecked())
            return i;
    }
    return -1;
}

// Looks only at whether the entry file exists, not at its content.
bool registered() {
    return QFileInfo::exists(DesktopIntegration::entryPath());
}

bool shortcutPresent() {
    return QFileInfo::exists(DesktopIntegration::shortcutPath());
}

} // namespace

// Holds no members of its own, since everything the tests share lies on disk. Data functions and
// tests are paired by name: x_data() supplies the rows for x().
class TestOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void tabLandsOnSelectedLogOption_data();
    void tabLandsOnSelectedLogOption();
    void texts_data();
    void texts();
    void loadShowsStoredValues_data();
    void loadShowsStoredValues();
    void okStoresAndApplies_data();
    void okStoresAndApplies();
    void okWithoutChangesReappliesDesktopSettings();
    void cancelChangesNothing();
    void opensBelowTheMainWindow();
};

// QtTest calls this before every test function and again before every data row, so a row never
// sees an entry, launcher or ini file left by the row before.
void TestOptions::init() {
    UnregisterFileType();
    removeDesktopShortcut();
    QFile::remove(AppPaths::iniFilePath());
}

// The name column is the Qt object name that findChild() searches for, so renaming a control in
// the dialog breaks its row. The "&" belongs to the expected text, because text() returns the
// mnemonic marker too. An empty hint demands that the control has no tooltip.
void TestOptions::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Frame2") << "Frame2"
                            << "Windows Settings:"
                            << "";
    QTest::newRow("chkFlashMenu") << "chkFlashMenu"
                                  << "Add Kestrova to Windows Explorer &Context Menu"
                                  << "";
    QTest::newRow("chkDesktop") << "chkDesktop"
                                << "Add Kestrova icon on &Desktop"
                                << "";
    QTest::newRow("Frame4") << "Frame4"
                            << "Programming:"
                            << "";
    QTest::newRow("chkVerify") << "chkVerify"
                               << "Display verifying message after Download."
                               << "";
    QTest::newRow("Frame3") << "Frame3"
                            << "Activity Log Option:"
                            << "";
    QTest::newRow("optLogOption 0") << "optLogOption_0"
                                    << "&Disable"
                                    << "No information is recorded.";
    QTest::newRow("optLogOption 1") << "optLogOption_1"
                                    << "&Summary"
                                    << "Record file name, date/time, and status.";
    QTest::newRow("optLogOption 2") << "optLogOption_2"
                                    << "&All"
                                    << "Record Summary and file information.";
    QTest::newRow("cmdOK") << "cmdOK"
                           << "&OK"
                           << "";
    QTest::newRow("cmdCancel") << "cmdCancel"
                               << "&Cancel"
                               << "";
}

void TestOptions::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    frmOptions dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));
    // Null when no child has that object name; the check below stops the row before the pointer is
    // used.
    QWidget* control = dialog.findChild<QWidget*>(name);
    QVERIFY(control);
    // A group box keeps its caption in title(), while check boxes, radio buttons and push buttons
    // share text() from QAbstractButton, so two casts cover every row.
    if (auto* box = qobject_cast<QGroupBox*>(control))
        QCOMPARE(box->title(), text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        QCOMPARE(button->text(), text);
    else
        QFAIL("unexpected kind of control");
    QCOMPARE(control->toolTip(), hint);
}

// The first four columns are raw ini values, where "" means the key is not written at all; the
// other four are the control states expected after loading.
void TestOptions::loadShowsStoredValues_data() {
    QTest::addColumn<QString>("contextMenu");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("logOption");
    QTest::addColumn<QString>("verify");
    QTest::addColumn<bool>("flashMenuChecked");
    QTest::addColumn<bool>("desktopChecked");
    QTest::addColumn<int>("logIndex");
    QTest::addColumn<bool>("verifyChecked");
    // With nothing stored, the boxes are off but the log option is still index 1, so loading
    // always has a choice to show.
    QTest::newRow("no Options section") << ""
                                        << ""
                                        << ""
                                        << "" << false << false << 1 << false;
    QTest::newRow("all on") << "Yes"
                            << "Yes"
                            << "&All"
                            << "1" << true << true << 2 << true;
    QTest::newRow("all off") << "No"
                             << "No"
                             << "&Disable"
                             << "0" << false << false << 0 << false;
    QTest::newRow("summary") << "Yes"
                             << "No"
                             << "&Summary"
                             << "0" << true << false << 1 << false;
    // Matching is case-sensitive: "yes" and "YES" leave their boxes off, and "&all" is not "&All",
    // so the log option falls back to index 1 rather than 2.
    QTest::newRow("letter case differs") << "yes"
                                         << "YES"
                                         << "&all"
                                         << "1" << false << false << 1 << true;
    // The stored log option must include the ampersand: "Disable" matches no caption and gives
    // index 1, not 0. Verify is compared as text, not as a number, so "01" does not count as "1".
    QTest::newRow("caption without ampersand") << "No"
                                               << "Yes"
                                               << "Disable"
                                               << "01" << false << true << 1 << false;
    // These expectations hold only while blanks survive both the store and the comparison.
    // Trimming on either side would turn " Yes" into "Yes" and check the box.
    QTest::newRow("blanks around values") << " Yes"
                                          << "Yes "
                                          << " &All"
                                          << " 1" << false << false << 1 << false;
}

void TestOptions::loadShowsStoredValues() {
    QFETCH(QString, contextMenu);
    QFETCH(QString, desktop);
    QFETCH(QString, logOption);
    QFETCH(QString, verify);
    storeOption(Settings::ContextMenuKey, contextMenu);
    storeOption(Settings::DesktopKey, desktop);
    storeOption(Settings::LogOptionKey, logOption);
    storeOption(Settings::VerifyKey, verify);
    frmOptions dialog;
    QCOMPARE(selectedLogOption(dialog), -1); // nothing is chosen before the settings are read
    dialog.loadSettings();
    // QTEST compares the actual value with the named column of the current row, so the expected
    // columns need no QFETCH.
    QTEST(dialog.chkFlashMenu->isChecked(), "flashMenuChecked");
    QTEST(dialog.chkDesktop->isChecked(), "desktopChecked");
    QTEST(selectedLogOption(dialog), "logIndex");
    QTEST(dialog.chkVerify->isChecked(), "verifyChecked");
}

// The first four columns are what the user sets; the last is the text expected under the log
// option key after OK, which is the button's caption including its "&".
void TestOptions::okStoresAndApplies_data() {
    QTest::addColumn<bool>("flashMenu");
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<int>("logIndex"); // -1: no option button chosen
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("logOptionAfter");
    QTest::newRow("everything on") << true << true << 2 << true << "&All";
    QTest::newRow("everything off") << false << false << 0 << false << "&Disable";
    QTest::newRow("menu only, summary") << true << false << 1 << false << "&Summary";
    QTest::newRow("launcher only") << false << true << 0 << true << "&Disable";
    // With no button checked, OK must leave the stored log option alone, so the marker written
    // beforehand is still there.
    QTest::newRow("no log option chosen") << false << false << -1 << false << "untouched";
}

// Starts from the opposite desktop state, so every OK has something to add or remove.
void TestOptions::okStoresAndApplies() {
    QFETCH(bool, flashMenu);
    QFETCH(bool, desktop);
    QFETCH(int, logIndex);
    QFETCH(bool, verify);
    QFETCH(QString, logOptionAfter);
    if (!flashMenu)
        RegisterFileType();
    if (!desktop)
        CreateDesktopShortcut();
    // A marker that is no valid caption: it shows whether OK wrote this key, whatever the row
    // selects.
    WriteIni(Settings::OptionsSection, Settings::LogOptionKey, QStringLiteral("untouched"));

    // loadSettings() is left out on purpose of the rows: it would check a log option, and the -1
    // row needs a dialog with none checked.
    frmOptions dialog;
    dialog.chkFlashMenu->setChecked(flashMenu);
    dialog.chkDesktop->setChecked(desktop);
    if (logIndex >= 0)
        dialog.optLogOption[logIndex]->setChecked(true);
    dialog.chkVerify->setChecked(verify);
    // Shown so that the later isVisible() check proves that OK closed the dialog.
    dialog.show();
    QTest::mouseClick(dialog.cmdOK, Qt::LeftButton);

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    // The two desktop settings are stored as "Yes" or "No", but Verify as "1" or "0"; loading
    // expects the same forms.
    QCOMPARE(option(Settings::ContextMenuKey), QLatin1String(flashMenu ? "Yes" : "No"));
    QCOMPARE(option(Settings::DesktopKey), QLatin1String(desktop ? "Yes" : "No"));
    QCOMPARE(option(Settings::LogOptionKey), logOptionAfter);
    QCOMPARE(option(Settings::VerifyKey), QLatin1String(verify ? "1" : "0"));
    QCOMPARE(registered(), flashMenu);
    QCOMPARE(shortcutPresent(), desktop);
    // Existence alone says nothing about what the entry refers to, so rows that register also ask
    // registrationPointsElsewhere(). Without an entry there is nothing to ask about.
    if (flashMenu)
        QVERIFY(!registrationPointsElsewhere());
}

// OK applies the desktop settings whether or not the boxes changed: a registration or launcher
// removed behind the program's back comes back, and removing an absent launcher is no error.
void TestOptions::okWithoutChangesReappliesDesktopSettings() {
    // init() has removed the entry and the launcher, so storing "Yes" creates the mismatch under
    // test: the settings claim both exist while neither does.
    storeOption(Settings::ContextMenuKey, QStringLiteral("Yes"));
    storeOption(Settings::DesktopKey, QStringLiteral("Yes"));
    {
        frmOptions dialog;
        dialog.loadSettings();
        // click() triggers the button without the dialog being shown, so no window is needed here.
        dialog.cmdOK->click();
    }
    QVERIFY(registered());
    QVERIFY(shortcutPresent());

    // Both files now exist from the first half, so this OK has something real to remove.
    storeOption(Settings::ContextMenuKey, QStringLiteral("No"));
    storeOption(Settings::DesktopKey, QStringLiteral("No"));
    {
        frmOptions dialog;
        dialog.loadSettings();
        dialog.cmdOK->click();
        // Makes sure the launcher is gone before the second OK, which must then cope with having
        // nothing to delete.
        removeDesktopShortcut();
        dialog.cmdOK->click();
    }
    QVERIFY(!registered());
    QVERIFY(!shortcutPresent());
    QCOMPARE(option(Settings::DesktopKey), QStringLiteral("No"));
}

// Compares whole files byte for byte, so even a rewrite that kept the values but changed the
// layout would fail.
void TestOptions::cancelChangesNothing() {
    storeOption(Settings::ContextMenuKey, QStringLiteral("Yes"));
    storeOption(Settings::DesktopKey, QStringLiteral("No"));
    storeOption(Settings::LogOptionKey, QStringLiteral("&All"));
    storeOption(Settings::VerifyKey, QStringLiteral("1"));
    // Matches the stored "Yes" and gives the entry file content to compare. It has to come before
    // both snapshots.
    RegisterFileType();
    const QByteArray settingsBefore = readFile(AppPaths::iniFilePath());
    const QByteArray entryBefore = readFile(DesktopIntegration::entryPath());

    frmOptions dialog;
    dialog.loadSettings();
    dialog.show();
    // Each control is moved away from its stored value ("Yes" to off, "No" to on, "&All" to index
    // 0, "1" to off), so any setting that leaked through Cancel would show.
    dialog.chkFlashMenu->setChecked(false);
    dialog.chkDesktop->setChecked(true);
    dialog.optLogOption[0]->setChecked(true);
    dialog.chkVerify->setChecked(false);
    QTest::mouseClick(dialog.cmdCancel, Qt::LeftButton);

    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(readFile(AppPaths::iniFilePath()), settingsBefore);
    QCOMPARE(readFile(DesktopIntegration::entryPath()), entryBefore);
    QVERIFY(!shortcutPresent());
}

// Tabbing into the log options lands on the selected one, so Space changes nothing; the next
// Tab leaves the group. The arrow keys still choose within it.
void TestOptions::tabLandsOnSelectedLogOption_data() {
    // There is no row for index 0, because the test presses Left and then expects selected - 1,
    // which must still be a valid index.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("selected");
    QTest::newRow("&Summary") << "&Summary" << 1;
    QTest::newRow("&All") << "&All" << 2;
}
void TestOptions::tabLandsOnSelectedLogOption() {
    QFETCH(QString, stored);
    QFETCH(int, selected);
    storeOption(Settings::LogOptionKey, stored);
    frmOptions dialog;
    dialog.loadSettings();
    dialog.show();
    // Key focus belongs to the active window; before activation focusWidget() may be null and the
    // key clicks would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The starting point is the control just before the log options in the tab order, so a single
    // Tab enters the group.
    dialog.chkVerify->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.optLogOption[selected]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(selectedLogOption(dialog), selected);
    // An arrow key moves the focus and the selection together: from "&All", index 2 becomes 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(selectedLogOption(dialog), selected - 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.cmdOK);
    // Going back must land on the newly chosen button, which shows that the group's tab stop
    // follows the selection.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), dialog.optLogOption[selected - 1]);
}

// The dialog opens 1000 twips below the main window's top edge, centred across the screen,
// as a fixed-size dialog showing the stored settings.
void TestOptions::opensBelowTheMainWindow() {
    storeOption(Settings::VerifyKey, QStringLiteral("1"));
    QWidget mainWindow;
    mainWindow.setGeometry(100, 150, 500, 300);
    mainWindow.show();
    // Until the window is exposed its frame may be unknown, and frameGeometry().top() is the
    // reference for the expected position.
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    QPoint position;
    QSize minimum, maximum, size, clientSize;
    bool verifyShown = false;
    // ShowOptionsDialog() returns only after the dialog closes, so the timer is queued first and
    // fires inside the dialog's event loop. It measures the dialog and then cancels it. Capturing
    // by reference works because the locals outlive that call.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<frmOptions*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        position = dialog->frameGeometry().topLeft();
        size = dialog->frameGeometry().size();
        clientSize = dialog->size();
        minimum = dialog->minimumSize();
        maximum = dialog->maximumSize();
        verifyShown = dialog->chkVerify->isChecked();
        dialog->cmdCancel->click();
    });
    ShowOptionsDialog(&mainWindow);

    QScreen* screen = mainWindow.screen();
    // A twip is 1/1440 inch, so at 96 dpi the offset is 1000 * 96 / 1440 = 66.67, rounded to 67
    // pixels.
    const int offset = static_cast<int>(std::lround(1000.0 * screen->logicalDotsPerInchY() / 1440));
    QCOMPARE(position.y(), mainWindow.frameGeometry().top() + offset);
    // The window frame is only known once the dialog is on the screen: centred to within it.
    const int centred = screen->geometry().x() + (screen->geometry().width() - size.width()) / 2;
    // The tolerance is the total width of the side frames: with 4 pixels on each side the left
    // edge may be off by up to 8.
    QVERIFY2(qAbs(position.x() - centred) <= size.width() - clientSize.width(),
             qPrintable(QStringLiteral("left edge %1, centred %2").arg(position.x()).arg(centred)));
    // Equal minimum and maximum sizes are what make the dialog impossible to resize.
    QCOMPARE(minimum, maximum);
    QVERIFY(verifyShown);
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
