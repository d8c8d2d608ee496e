// SPDX-License-Identifier: MIT
#include "mainwindow/frmchipselect.h"
#include "platform/apppaths.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

// Drives the chip size dialog with clicks and keys and checks what comes out of it: the qint16
// count handed to its constructor, which the dialog itself changes, and the choice kept in the ini
// file. init() removes that file before each data row, so a value found there was written during
// that row. A test then stores a value if it needs one, opens the dialog, answers it and reads
// count and file back. The helpers reach the controls by object name, so the tests depend on those
// names.
class TestChipSelect : public QObject {
    Q_OBJECT

private:
    // findChild() gives null for a name it does not find, so index has to be 0 to 3.
    static QRadioButton* option(frmChipSelect& dialog, int index) {
        return dialog.findChild<QRadioButton*>(QStringLiteral("optChipSize%1").arg(index));
    }
    // click() runs the connected slots before it returns, so callers can read the result and the
    // count on the next line.
    static void click(frmChipSelect& dialog, const char* name) {
        dialog.findChild<QPushButton*>(QLatin1String(name))->click();
    }

private Q_SLOTS:
    void init() { QFile::remove(AppPaths::iniFilePath()); }

    void storedValueSelectsOption_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("absent") << "" << 2;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("3") << "3" << 3;
        // This row and the one for 2.5 tell the rounding rule apart: rounding halves up would give
        // 1 and 3 here, not 0 and 2. For 1.5 both rules give 2.
        QTest::newRow("half rounds to even 0") << "0.5" << 0;
        QTest::newRow("half rounds to even 2") << "1.5" << 2;
        QTest::newRow("2.5 rounds to even 2") << "2.5" << 2;
        QTest::newRow("3.4 rounds to 3") << "3.4" << 3;
        QTest::newRow("out of range 4") << "4" << 2;
        QTest::newRow("negative") << "-1" << 2;
        QTest::newRow("not a number") << "abc" << 2;
        // A valid double that fits no integer type; converting it to one without a range check
        // first would be undefined in C++.
        QTest::newRow("huge") << "1e300" << 2;
    }
    void storedValueSelectsOption() {
        QFETCH(QString, stored);
        QFETCH(int, index);
        WriteIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey, stored);
        qint16 count = 0;
        frmChipSelect dialog(count, nullptr);
        QCOMPARE(dialog.selectedIndex(), index);
        QVERIFY(option(dialog, index)->isChecked());
    }

    void okReadsCountAndStoresChoice_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("blocks");
        // From 2Mbit up the count doubles: 1024, 2048, 4096. Halving once more would give 512, so
        // the count for index 0 cannot be derived from the others.
        QTest::newRow("1Mbit is 256 blocks, not 512") << 0 << 256;
        QTest::newRow("2Mbit") << 1 << 1024;
        QTest::newRow("4Mbit") << 2 << 2048;
        QTest::newRow("8Mbit") << 3 << 4096;
    }
    void okReadsCountAndStoresChoice() {
        QFETCH(int, index);
        QFETCH(int, blocks);
        qint16 count = 0;
        {
            // The dialog is gone before count and file are read, so both results have to outlive
            // it.
            frmChipSelect dialog(count, nullptr);
            option(dialog, index)->setChecked(true);
            click(dialog, "cmdOK");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(int(count), blocks);
        QCOMPARE(ReadIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey),
                 QString::number(index));
        // The next time the same size is preselected.
        qint16 again = 0;
        frmChipSelect next(again, nullptr);
        // For index 2 this would hold with nothing stored, as 2 is also the default; there the
        // ReadIni() check above shows that the choice was written.
        QCOMPARE(next.selectedIndex(), index);
    }

    void cancelClearsCountAndStoresNothing() {
        // Starts above 0, so that the 0 expected below has to come from the Cancel.
        qint16 count = 2048;
        frmChipSelect dialog(count, nullptr);
        // Differs from the default 2: a choice stored on selection instead of on OK would show up
        // in the file.
        option(dialog, 3)->setChecked(true);
        click(dialog, "cmdCancel");
        QCOMPARE(int(count), 0);
        QVERIFY(ReadIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey).isEmpty());
    }

    // Escape and the close box mean Cancel: the count is 0, so the Upload ends.
    void escapeAndCloseBoxCancel_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close box") << false;
    }
    void escapeAndCloseBoxCancel() {
        QFETCH(bool, escape);
        qint16 count = 1024;
        frmChipSelect dialog(count, nullptr);
        // QDialog turns a close into a reject only while it is visible, and the key needs a window
        // to go to.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QVERIFY(!dialog.isVisible());
        // Rejected is 0, which is also the result of a dialog not yet answered; the count, 1024
        // before, shows that the cancel code ran.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(int(count), 0);
        QVERIFY(ReadIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey).isEmpty());
    }

    // Placed at its final size: below the main window's top edge, centred on the screen; wide
    // enough for its caption in the title bar.
    void placedAtFinalSizeWithWholeCaption() {
        QWidget mainWindow;
        // Well off the middle of the screen: the window's centre is near x = 300, so on a screen
        // 1600 wide a dialog centred on its parent instead of at 800 would fail.
        mainWindow.setGeometry(100, 50, 400, 300);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        qint16 count = 0;
        frmChipSelect dialog(count, &mainWindow);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect screen = mainWindow.screen()->geometry();
        const QRect frame = dialog.frameGeometry();
        // center() is in whole pixels, so an odd and an even width can be one apart although both
        // are centred.
        QVERIFY2(qAbs(frame.center().x() - screen.center().x()) <= 1,
                 qPrintable(QStringLiteral("%1 on %2").arg(frame.x()).arg(screen.width())));
        QVERIFY(frame.top() > mainWindow.frameGeometry().top());
        // The font set for title bars, or the application's font if that class has none of its
        // own.
        const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
        QVERIFY(dialog.width() > title.horizontalAdvance(dialog.windowTitle()));
    }

    // The keyboard starts on the checked option with its focus drawn, so Space keeps the stored
    // choice; Tab comes back to the checked option, never to another one.
    void keyboardStartsOnCheckedOption_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("absent") << "" << 2;
        QTest::newRow("1Mbit") << "0" << 0;
        QTest::newRow("2Mbit") << "1" << 1;
        QTest::newRow("8Mbit") << "3" << 3;
    }
    void keyboardStartsOnCheckedOption() {
        QFETCH(QString, stored);
        QFETCH(int, index);
        if (!stored.isEmpty())
            WriteIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey, stored);
        qint16 count = 0;
        frmChipSelect dialog(count, nullptr);
        dialog.show();
        // Waits for an active window, not just an exposed one: focusWidget() is null until the
        // window has the keyboard.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QRadioButton* checked = option(dialog, index);
        QCOMPARE(QApplication::focusWidget(), checked);

        // The focus is visible: the option looks different once the focus has left it.
        const QImage focused = checked->grab().toImage();
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("cmdOK"));
        ok->setFocus(Qt::OtherFocusReason);
        QVERIFY(checked->grab().toImage() != focused);

        auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        cancel->setFocus(Qt::OtherFocusReason);
        // If Tab landed on an unchecked option, the Space below would check it and OK would store
        // another size.
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), checked);
        QTest::keyClick(checked, Qt::Key_Space);
        QCOMPARE(dialog.selectedIndex(), index);
        ok->click();
        // Compares with the dialog's own table; okReadsCountAndStoresChoice() holds the figures
        // themselves.
        QCOMPARE(int(count), int(frmChipSelect::blockCount(index)));
    }

    void captionsAndLayout() {
        qint16 count = 0;
        frmChipSelect dialog(count, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Chip Size"));
        const QStringList captions{QStringLiteral("&1Mbit"), QStringLiteral("&2Mbit"),
                                   QStringLiteral("&4Mbit"), QStringLiteral("&8Mbit")};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(option(dialog, i)->text(), captions[i]);
        // Layouts have placed their widgets by the time the window is shown, so positions are read
        // after this.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Two columns: 0 above 1 on the left, 2 above 3 on the right.
        QCOMPARE(option(dialog, 0)->x(), option(dialog, 1)->x());
        QVERIFY(option(dialog, 0)->y() < option(dialog, 1)->y());
        QVERIFY(option(dialog, 2)->x() > option(dialog, 0)->x());
        QCOMPARE(option(dialog, 2)->y(), option(dialog, 0)->y());
    }
};

QTEST_MAIN(TestChipSelect)
#include "tst_chipselect.moc"
