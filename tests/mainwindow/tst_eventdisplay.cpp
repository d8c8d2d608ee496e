// SPDX-License-Identifier: MIT
// The window's handlers of the engine's events, fed directly with the events a run raises.
#include "engine/serialflash.h"
#include "mainwindow/frmmain.h"
#include "platform/apppaths.h"
#include "settings/settingsstore.h"
#include "widgets/percentbar.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Feeds the main window the progress, message and timing signals of its own engine object and
// checks what the window then shows, so no unit or serial line takes part. Each case sets the
// window's public state first (operation mode, verifying flag, operation file), because the
// handlers choose their reaction by it, then emits a signal and reads the widgets back by object
// name. Most cases are table driven: a function ending in _data fills the rows, and its partner
// runs once for each of them. Every row gets a new window, while the temporary folder is shared by
// the whole run.
class TestEventDisplay : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frmMain> window;
    // Lives as long as the test object, so a file written for one row is still there for the next
    // unless that row overwrites it.
    QTemporaryDir dir;

    // Finds a widget by object name and type together and gives null if no child matches both, so
    // the names used here must stay equal to the object names the window sets.
    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QLatin1String(name));
    }
    QString status() { return child<QLabel>("lblStatus")->text(); }
    PercentBar* bar() { return child<PercentBar>("PercentBar1"); }
    // The callers compare the window's state right after this returns, which needs the handlers to
    // run within the emit and not later from the event loop.
    void message(const QString& text) { Q_EMIT window->serialFlash()->Message(text); }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. The settings file goes
    // before the window is built, so nothing an earlier row had written (the Programming flag, for
    // instance) is there when the new window starts.
    void init() {
        QFile::remove(AppPaths::iniFilePath());
        window = std::make_unique<frmMain>();
        // Sets a path without creating a file. The file name part, image.bin, is what the window
        // titles in messages_data() expect.
        window->OperationFile = dir.filePath(QStringLiteral("image.bin"));
    }
    void cleanup() { window.reset(); }

    void progress_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("verifying");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("statusText");
        QTest::newRow("half") << 2 << false << 256 << 512 << 50
                              << "Sending block 256 of 512 blocks";
        // The percentage is cut, not rounded: 1 of 3 is 33.3 and shows 33, and 2 of 3 is 66.7 and
        // shows 66.
        QTest::newRow("a third rounds down")
            << 2 << false << 1 << 3 << 33 << "Sending block 1 of 3 blocks";
        QTest::newRow("two thirds rounds down")
            << 2 << false << 2 << 3 << 66 << "Sending block 2 of 3 blocks";
        QTest::newRow("upload") << 1 << false << 4096 << 4096 << 100
                                << "Reading block 4096 of 4096 blocks";
        // The mode stays 2 while a verification reads back, so the Verifying flag alone turns
        // "Sending" into "Verifying". 10 of 256 is 3.9 percent and shows 3.
        QTest::newRow("verification read")
            << 2 << true << 10 << 256 << 3 << "Verifying block 10 of 256 blocks";
    }
    void progress() {
        QFETCH(int, mode);
        QFETCH(bool, verifying);
        QFETCH(int, block);
        QFETCH(int, total);
        window->OperationMode = mode;
        window->Verifying = verifying;
        // The signal carries 16-bit counts, so a block or total in the table must not exceed
        // 32767.
        Q_EMIT window->serialFlash()->Progress(qint16(block), qint16(total));
        QTEST(bar()->Value(), "percent");
        QTEST(status(), "statusText");
    }

    void contactColoursTheBarAndLocksProgramming_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("verifying");
        QTest::addColumn<bool>("quitEnabled");
        QTest::addColumn<bool>("closeEnabled");
        QTest::newRow("programming") << 2 << false << false << false;
        // A read-back locks less than programming does: Quit stays available, but the window's
        // close item is still disabled.
        QTest::newRow("verification read") << 2 << true << true << false;
        QTest::newRow("upload") << 1 << false << true << true;
    }
    void contactColoursTheBarAndLocksProgramming() {
        QFETCH(int, mode);
        QFETCH(bool, verifying);
        window->OperationMode = mode;
        window->Verifying = verifying;
        // Puts another caption in place first, so the comparison below passes only if the handler
        // has replaced it.
        bar()->setCaption(QStringLiteral("Please wait..."));
        // Block 0 is the report that contact was made. It sets the bar's colours and caption and
        // writes the Programming flag, which is expected to be Yes in all three rows, the upload
        // included.
        Q_EMIT window->serialFlash()->Progress(0, 256);
        QCOMPARE(bar()->BackColor(), QColor(255, 255, 255));
        QCOMPARE(bar()->ForeColor(), QColor(0, 0, 128));
        QCOMPARE(bar()->Caption(), QStringLiteral("PercentBar1"));
        QCOMPARE(bar()->Value(), 0);
        QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("Yes"));
        QTEST(child<QPushButton>("cmdQuit")->isEnabled(), "quitEnabled");
        QTEST(window->closeItemEnabled(), "closeEnabled");
        // A disabled close item must go with a real refusal: close() returns false when the window
        // ignores the close event, and the window has to be shown first for the visibility check
        // to mean anything.
        if (!window->closeItemEnabled()) {
            window->show();
            QVERIFY(!window->close());
            QVERIFY(window->isVisible());
        }
    }

    void messages_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("barBlank");
        QTest::newRow("getting ready, download") << 2 << "Getting ready to start programming..."
                                                 << "Getting ready to start programming..."
                                                 << "Kestrova - Programming image.bin..."
                                                 << "" << false;
        QTest::newRow("getting ready, upload") << 1 << "Getting ready to upload data..."
                                               << "Getting ready to upload data..."
                                               << "Kestrova - Uploading image.bin..."
                                               << "" << false;
        QTest::newRow("please wait") << 2 << "Please wait for a few seconds..."
                                     << "Please wait for a few seconds..."
                                     << "Kestrova"
                                     << "Please wait..." << false;
        // A final message goes into the title without its full stop, while the status line and the
        // display keep it.
        QTest::newRow("success") << 2 << "Programming was completed successfully."
                                 << "Programming was completed successfully."
                                 << "Kestrova - Programming was completed successfully"
                                 << "PercentBar1" << false;
        QTest::newRow("transmitting") << 2 << "Transmitting error."
                                      << "Transmitting error."
                                      << "Kestrova - Transmitting error"
                                      << "" << true;
        QTest::newRow("cancel") << 1 << "Uploading was canceled."
                                << "Uploading was canceled."
                                << "Kestrova - Uploading was canceled"
                                << "" << true;
        QTest::newRow("incompatible") << 2 << "The software is not compatible."
                                      << "The software is not compatible."
                                      << "Kestrova - The software is not compatible"
                                      << "" << true;
        // Unlike the transmitting error, the cancel and the incompatible software, a timeout
        // leaves the bar's two colours different.
        QTest::newRow("timeout") << 2 << "Timeout."
                                 << "Timeout."
                                 << "Kestrova - Timeout"
                                 << "" << false;
        // A line the window does not recognise reaches the display, but leaves the status at Ready
        // and the title as it was.
        QTest::newRow("other line") << 2 << "Start time: Thursday."
                                    << "Ready"
                                    << "Kestrova"
                                    << "" << false;
    }
    void messages() {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(bool, barBlank);
        window->OperationMode = mode;
        window->setWindowTitle(QStringLiteral("Kestrova"));
        bar()->setCaption(QString());
        // Starts with two different colours, since a blanked bar is recognised below by its back
        // and fore colours being equal.
        bar()->setBackColor(Qt::white);
        bar()->setForeColor(Qt::blue);
        // An ordinary line goes first so that the display check proves the second one is appended,
        // each line ending in CR LF, and does not replace it.
        message(QStringLiteral("first line"));
        message(text);
        QTEST(status(), "statusText");
        QTEST(window->windowTitle(), "title");
        // Caption and value are compared just for the rows that name a caption, "please wait" and
        // "success"; both expect a full bar.
        if (!caption.isEmpty()) {
            QCOMPARE(bar()->Caption(), caption);
            QCOMPARE(bar()->Value(), 100);
        }
        QCOMPARE(bar()->BackColor() == bar()->ForeColor(), barBlank);
        QCOMPARE(window->displayText(),
                 QStringLiteral("first line\r\n") + text + QStringLiteral("\r\n"));
    }

    // The engine never leaves a file of its own behind, so a file of the operation's name is
    // the operator's (an Upload's earlier backup of the unit, a Download's image): it stays.
    void timeoutKeepsTheOperationFile_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("upload") << 1;
        QTest::newRow("download") << 2;
    }
    void timeoutKeepsTheOperationFile() {
        QFETCH(int, mode);
        QFile file(window->OperationFile);
        // WriteOnly truncates, so the file the previous row left in the shared folder does not
        // matter.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("earlier") == 7);
        // Closing flushes the seven bytes to disk before the message arrives. The later open for
        // reading fails if the handler removed the file, and the content check fails if it was
        // emptied.
        file.close();
        window->OperationMode = mode;
        message(QStringLiteral("Timeout."));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    }

    void verificationShowsOnlyItsOwnLine() {
        window->OperationMode = 2;
        window->Verifying = true;
        window->setWindowTitle(QStringLiteral("before"));
        // Outside a verification some of these lines would show: "Getting ready to upload data..."
        // changes status and title in messages(). Here all six together may leave just one line in
        // the display.
        const QStringList lines{QStringLiteral("Opening /x/Verify.tmp..."),
                                QStringLiteral(" "),
                                QStringLiteral("Contact established at 57600bps."),
                                QStringLiteral("Getting ready to upload data..."),
                                QStringLiteral("Uploading was completed successfully."),
                                QStringLiteral("Now rebooting the unit...")};
        for (const QString& line : lines)
            message(line);
        QCOMPARE(window->displayText(), QStringLiteral("Verifying...Please wait.\r\n"));
        QCOMPARE(window->windowTitle(), QStringLiteral("before"));
        QCOMPARE(status(), QStringLiteral("Ready"));
    }

    // What a screen reader is told of the window's controls.
    void accessibleNames_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::newRow("display") << "txtDisplay"
                                 << "Messages" << int(QAccessible::EditableText);
        // The elapsed time is read as it stands.
        QTest::newRow("timing") << "lblTiming"
                                << "Elapsed time: 00:07" << int(QAccessible::StaticText);
        QTest::newRow("bar") << "PercentBar1"
                             << "Progress" << int(QAccessible::ProgressBar);
        QTest::newRow("download") << "cmdDownload"
                                  << "Download" << int(QAccessible::Button);
        QTest::newRow("quit") << "cmdQuit"
                              << "Quit" << int(QAccessible::Button);
    }
    void accessibleNames() {
        // Emitted for every row, though only the timing row depends on it: that label's accessible
        // name is its current text.
        Q_EMIT window->serialFlash()->Timing(QStringLiteral("Elapsed time: 00:07"));
        QFETCH(QString, control);
        QAccessibleInterface* access =
            QAccessible::queryAccessibleInterface(window->findChild<QWidget*>(control));
        QVERIFY(access);
        QTEST(access->text(QAccessible::Name), "name");
        QTEST(int(access->role()), "role");
    }

    // The display is read by line, and the keyboard moves through it; no caret is drawn.
    void displayReadsLineByLine() {
        message(QStringLiteral("Opening /images/a.bin..."));
        message(QStringLiteral(" "));
        message(QStringLiteral("Selected baud rate: 57600bps."));
        auto* display = child<QPlainTextEdit>("txtDisplay");
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(display);
        QVERIFY(access && access->textInterface());
        QAccessibleTextInterface* text = access->textInterface();
        int start = 0;
        int end = 0;
        // Offset 0 lies in the first line. Trimming drops a line end that the line boundary may
        // include.
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end).trimmed(),
                 QStringLiteral("Opening /images/a.bin..."));
        // Key presses need a shown window and a focused display. From the start, two Down keys
        // pass the line holding a single space and land on the third line.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        display->setFocus();
        display->moveCursor(QTextCursor::Start);
        QTest::keyClick(display, Qt::Key_Down);
        QTest::keyClick(display, Qt::Key_Down);
        const int caret = text->cursorPosition();
        QCOMPARE(text->textAtOffset(caret, QAccessible::LineBoundary, &start, &end).trimmed(),
                 QStringLiteral("Selected baud rate: 57600bps."));
        // The caret has moved, as the line read above proves, yet its width of 0 keeps it from
        // being drawn.
        QCOMPARE(display->cursorWidth(), 0);
    }

    // The bar is a progress bar with a value; its tooltip and description tell the time left
    // and the speed once five seconds of blocks have passed.
    void barTellsTimeLeft() {
        qint64 now = 0;
        // The clock reads the local variable by reference, in milliseconds, so assigning to it
        // moves time without waiting.
        window->setEstimateClock([&now] { return now; });
        window->OperationMode = 2;
        auto* flash = window->serialFlash();
        Q_EMIT flash->Progress(0, 256);
        now = 1000;
        Q_EMIT flash->Progress(2, 256);
        Q_EMIT flash->Timing(QStringLiteral("Elapsed time: 00:01"));
        // One second and two blocks are too little for an estimate, so the tooltip is still empty.
        QCOMPARE(bar()->toolTip(), QString());
        now = 11000;
        Q_EMIT flash->Progress(102, 256);
        Q_EMIT flash->Timing(QStringLiteral("Elapsed time: 00:11"));
        // From 1000 to 11000 ms the count goes from 2 to 102, which is 10 blocks a second. The
        // remaining 154 blocks take 15.4 s, shown as 00:15, and 2.5 KiB/s corresponds to 256 bytes
        // a block. Counting from time 0 instead would give about 9.3 blocks a second and another
        // text.
        QCOMPARE(bar()->toolTip(), QStringLiteral("00:15 left, 2.5 KiB/s"));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(bar());
        QCOMPARE(access->text(QAccessible::Description), QStringLiteral("00:15 left, 2.5 KiB/s"));
        QVERIFY(access->valueInterface());
        // 102 of 256 is 39.8 percent, cut to 39 as in progress().
        QCOMPARE(access->valueInterface()->currentValue().toInt(), 39);
        QCOMPARE(access->valueInterface()->minimumValue().toInt(), 0);
        QCOMPARE(access->valueInterface()->maximumValue().toInt(), 100);
    }

    void timingShowsLabel() {
        auto* label = child<QLabel>("lblTiming");
        label->hide();
        Q_EMIT window->serialFlash()->Timing(QStringLiteral("Elapsed time: 00:07"));
        // The window is never shown here, so isVisible() would be false in any case; isHidden()
        // tells whether the label itself is still explicitly hidden.
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), QStringLiteral("Elapsed time: 00:07"));
    }
};

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestEventDisplay)
#include "tst_eventdisplay.moc"
