// SPDX-License-Identifier: MIT
// The window's handlers of the engine's events, fed directly with the events a run raises.
#include "engine/serialflash.h"
#include "mainwindow/frmmain.h"
#include "platform/apppaths.h"
#include "settings/settingsstore.h"
#include "widgets/percentbar.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Emits the engine's signals on a real main window and reads back what its handlers did to the
// status label, the bar, the title, the message display and the settings file. No transfer runs: a
// test sets OperationMode (1 for an upload, 2 for a download) and Verifying itself, and must do so
// before emitting, because the handlers choose their texts and locks by them. The results are read
// right after the emit, so the handlers have to run within it. Each data row gets a new window,
// while the temporary folder is shared by all tests.
class TestEventDisplay : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frmMain> window;
    QTemporaryDir dir;

    // Finds a widget by type and object name. The result is null when either does not match, and
    // callers use it unchecked, so renaming a widget in the window means renaming it here.
    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QLatin1String(name));
    }
    QString status() { return child<QLabel>("lblStatus")->text(); }
    PercentBar* bar() { return child<PercentBar>("PercentBar1"); }
    void message(const QString& text) { Q_EMIT window->serialFlash()->Message(text); }

private Q_SLOTS:
    void init() {
        QFile::remove(AppPaths::iniFilePath());
        // Built after the settings file is removed, so the window starts without values left by an
        // earlier row.
        window = std::make_unique<frmMain>();
        // Only the path is set and no file is created. The titles expected in messages_data() show
        // its last part, image.bin.
        window->OperationFile = dir.filePath(QStringLiteral("image.bin"));
    }
    // Assigning a new window in init() would build it before the old one was destroyed. The reset
    // here keeps two windows from existing at once.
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
        // The percentage is cut, not rounded: 1 * 100 / 3 is 33, and in the next row 2 * 100 / 3
        // is 66, where rounding would give 67.
        QTest::newRow("a third rounds down")
            << 2 << false << 1 << 3 << 33 << "Sending block 1 of 3 blocks";
        QTest::newRow("two thirds rounds down")
            << 2 << false << 2 << 3 << 66 << "Sending block 2 of 3 blocks";
        // The largest count used here: 4096 * 100 is 409600, above the 32767 a qint16 holds, so
        // the product needs a wider type.
        QTest::newRow("upload") << 1 << false << 4096 << 4096 << 100
                                << "Reading block 4096 of 4096 blocks";
        // Verifying takes precedence over the mode: mode 2 would otherwise say "Sending". 10 * 100
        // / 256 is 3.9, shown as 3.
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
        Q_EMIT window->serialFlash()->Progress(qint16(block), qint16(total));
        // QTEST compares with the named column of the current row, which is why percent and
        // statusText are not fetched above.
        QTEST(bar()->Value(), "percent");
        QTEST(status(), "statusText");
    }

    void contactColoursTheBarAndLocksProgramming_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("verifying");
        QTest::addColumn<bool>("quitEnabled");
        QTest::addColumn<bool>("closeEnabled");
        // Quit is locked only while blocks are being written. The close item stays locked through
        // the verification read as well, and an upload locks neither.
        QTest::newRow("programming") << 2 << false << false << false;
        QTest::newRow("verification read") << 2 << true << true << false;
        QTest::newRow("upload") << 1 << false << true << true;
    }
    void contactColoursTheBarAndLocksProgramming() {
        QFETCH(int, mode);
        QFETCH(bool, verifying);
        window->OperationMode = mode;
        window->Verifying = verifying;
        // Stands for the caption left by the waiting message; the first progress event has to
        // replace it.
        bar()->setCaption(QStringLiteral("Please wait..."));
        // Block 0 is the event that reports contact, before any block has been transferred.
        Q_EMIT window->serialFlash()->Progress(0, 256);
        QCOMPARE(bar()->BackColor(), QColor(255, 255, 255));
        QCOMPARE(bar()->ForeColor(), QColor(0, 0, 128));
        QCOMPARE(bar()->Caption(), QStringLiteral("PercentBar1"));
        QCOMPARE(bar()->Value(), 0);
        // Expected for uploads and verification reads too. A second copy of the program that finds
        // "Yes" here ends itself instead of closing this one.
        QCOMPARE(ReadIni(Settings::StatusSection, Settings::ProgrammingKey), QStringLiteral("Yes"));
        QTEST(child<QPushButton>("cmdQuit")->isEnabled(), "quitEnabled");
        QTEST(window->closeItemEnabled(), "closeEnabled");
        // With the close item disabled, the window must refuse other ways of closing too: close()
        // returns false when the close event is ignored. The window is shown first so that staying
        // visible means something.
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
        // True when the bar is hidden by giving it the same fore and back colour. An empty caption
        // column means that the bar's caption and value are not checked for that row.
        QTest::addColumn<bool>("barBlank");
        QTest::newRow("getting ready, download") << 2 << "Getting ready to start programming..."
                                                 << "Getting ready to start programming..."
                                                 << "Kestrova - Programming image.bin..."
                                                 << "" << false;
        QTest::newRow("getting ready, upload") << 1 << "Getting ready to upload data..."
                                               << "Getting ready to upload data..."
                                               << "Kestrova - Uploading image.bin..."
                                               << "" << false;
        // Changes the status and the bar but leaves the title alone.
        QTest::newRow("please wait") << 2 << "Please wait for a few seconds..."
                                     << "Please wait for a few seconds..."
                                     << "Kestrova"
                                     << "Please wait..." << false;
        QTest::newRow("success") << 2 << "Programming was completed successfully."
                                 << "Programming was completed successfully."
                                 << "Kestrova - Programming was completed successfully"
                                 << "PercentBar1" << false;
        // Failures and cancels put the message in the title without its full stop and blank the
        // bar.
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
        // Unlike the other failures, a timeout leaves the bar's colours as they were.
        QTest::newRow("timeout") << 2 << "Timeout."
                                 << "Timeout."
                                 << "Kestrova - Timeout"
                                 << "" << false;
        // A line the window does not recognise is only added to the display; status and title keep
        // their earlier text.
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
        // Two different colours to start with, so equal ones afterwards can only be the handler's
        // work.
        bar()->setBackColor(Qt::white);
        bar()->setForeColor(Qt::blue);
        // An unrecognised line sent first shows that the display appends: both lines must be there
        // in order, each ended by CR LF.
        message(QStringLiteral("first line"));
        message(text);
        QTEST(status(), "statusText");
        QTEST(window->windowTitle(), "title");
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
        // The folder outlives the window, so the second row finds the first row's file; WriteOnly
        // truncates it before writing.
        QFile file(window->OperationFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("earlier") == 7);
        // Closing flushes the seven bytes to disk before the timeout is handled.
        file.close();
        window->OperationMode = mode;
        message(QStringLiteral("Timeout."));
        // ReadOnly does not create a file, so this fails if the handler deleted it, and the
        // comparison below fails if it was emptied or rewritten.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    }

    void verificationShowsOnlyItsOwnLine() {
        window->OperationMode = 2;
        window->Verifying = true;
        window->setWindowTitle(QStringLiteral("before"));
        // The lines of an upload, as a verification reads the unit back. Outside a verification,
        // "Getting ready to upload data..." would change both status and title.
        const QStringList lines{QStringLiteral("Opening /x/Verify.tmp..."),
                                QStringLiteral(" "),
                                QStringLiteral("Contact established at 57600bps."),
                                QStringLiteral("Getting ready to upload data..."),
                                QStringLiteral("Uploading was completed successfully."),
                                QStringLiteral("Now rebooting the unit...")};
        for (const QString& line : lines)
            message(line);
        // Six lines come in and one goes out, so the replacement line must be written once and not
        // per message.
        QCOMPARE(window->displayText(), QStringLiteral("Verifying...Please wait.\r\n"));
        QCOMPARE(window->windowTitle(), QStringLiteral("before"));
        QCOMPARE(status(), QStringLiteral("Ready"));
    }

    void timingShowsLabel() {
        auto* label = child<QLabel>("lblTiming");
        label->hide();
        Q_EMIT window->serialFlash()->Timing(QStringLiteral("Elapsed time: 00:07"));
        // isHidden() reports the label's own state. isVisible() would be false here whatever the
        // handler did, as the test does not show the window.
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), QStringLiteral("Elapsed time: 00:07"));
    }
};

QTEST_MAIN(TestEventDisplay)
#include "tst_eventdisplay.moc"
