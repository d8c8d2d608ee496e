#include "flashcli/exitstatus.h"

#include <QTest>

// How a run's outcome is read from the engine's texts. The runs through the real program are
// in tst_flashcli; these are the combinations a unit cannot easily be made to produce.
class TestExitStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromMessages_data();
    void fromMessages();
};

void TestExitStatus::fromMessages_data() {
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("status");

    const QString opening = QStringLiteral("Opening /tmp/a.bin...");
    const QString blank = QStringLiteral(" ");
    QTest::newRow("programmed") << QStringList{opening, blank,
                                               "Programming was completed successfully.", blank,
                                               "Now rebooting the unit..."}
                                << int(ExitStatus::Success);
    QTest::newRow("uploaded") << QStringList{opening, "Uploading was completed successfully."}
                              << int(ExitStatus::Success);
    QTest::newRow("file check") << QStringList{"Error: Invalid file size."}
                                << int(ExitStatus::NotReached);
    QTest::newRow("port text only")
        << QStringList{"COM5 has no serial device."} << int(ExitStatus::NotReached);
    QTest::newRow("nothing at all") << QStringList{} << int(ExitStatus::NotReached);
    QTest::newRow("no response") << QStringList{opening, blank, "No response from the unit.",
                                                "Timeout."}
                                 << int(ExitStatus::NoResponse);
    QTest::newRow("transmitting") << QStringList{opening, blank, "Transmitting error."}
                                  << int(ExitStatus::TransmitError);
    QTest::newRow("not compatible")
        << QStringList{opening, blank, "The software is not compatible."}
        << int(ExitStatus::NotCompatible);
    QTest::newRow("cancelled upload")
        << QStringList{opening, blank, "Uploading was canceled."} << int(ExitStatus::Cancelled);
    // Cancel and a result code can both be reported by one run: the cancel is what the
    // operator asked for.
    QTest::newRow("cancelled and failed")
        << QStringList{opening, blank, "Programming was canceled.", blank, "Transmitting error."}
        << int(ExitStatus::Cancelled);
    // A failure never turns into success, whatever came before it.
    QTest::newRow("success then failure")
        << QStringList{opening, "Programming was completed successfully.", blank,
                       "Transmitting error."}
        << int(ExitStatus::TransmitError);
    // Texts are compared whole: a file named after a result says nothing about the run.
    QTest::newRow("success in a file name")
        << QStringList{"Opening /tmp/Programming was completed successfully..bin...", blank,
                       "No response from the unit.", "Timeout."}
        << int(ExitStatus::NoResponse);
    QTest::newRow("failure in a file name")
        << QStringList{"Opening /tmp/Transmitting error..bin...",
                       "Programming was completed successfully."}
        << int(ExitStatus::Success);
    QTest::newRow("opened, then no known end")
        << QStringList{opening, blank, "Selected baud rate: 57600bps."}
        << int(ExitStatus::TransmitError);
    QTest::newRow("similar but not the text")
        << QStringList{opening, "Programming was completed successfully"}
        << int(ExitStatus::TransmitError);
}

void TestExitStatus::fromMessages() {
    QFETCH(QStringList, messages);
    QFETCH(int, status);
    QCOMPARE(int(ExitStatus::fromMessages(messages)), status);
}

QTEST_GUILESS_MAIN(TestExitStatus)
#include "tst_flashcli_status.moc"
