// SPDX-License-Identifier: MIT
// The window program's refusal of an IMAGE whose name is not valid UTF-8: why, on standard error
// and in a message box, before anything else starts.
#include "mainwindow/commandline.h"
#include "platform/visibletext.h"
#include "support/gui/scripteddialogs.h"

#include <QTest>

#include <cstdio>

namespace {

// What `err` received.
QByteArray written(FILE* err) {
    // C allows reading after writing on the same stream only once it is flushed or repositioned.
    // Without the rewind, reading would start at the end and find nothing.
    std::fflush(err);
    std::rewind(err);
    QByteArray bytes;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, err)) > 0)
        bytes.append(buffer, qsizetype(got));
    return bytes;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refuseUnopenableImage_data() {
        QTest::addColumn<QByteArray>("image"); // as the system passes it
        QTest::addColumn<QString>("reason");   // empty: the start goes on
        QTest::newRow("no image") << QByteArray() << QString();
        QTest::newRow("UTF-8 name") << QByteArray("/srv/Ger\xc3\xa4t.bin") << QString();
        // The name alone decides: a file that does not exist is not refused here.
        QTest::newRow("missing file of a UTF-8 name") << QByteArray("/nowhere/a.bin") << QString();
        // The reasons lack their first letter because its case differs: standard error says
        // "kestrova: the IMAGE...", the message box "The IMAGE...". The test puts the t or T back.
        QTest::newRow("Latin-1 name")
            << QByteArray("/srv/Ger\xe4t.bin")
            << "he IMAGE name \"/srv/Ger\\xe4t.bin\" is not valid UTF-8; rename the file to a name "
               "in UTF-8.";
        // 0x1b alone is valid UTF-8; the 0xff gets the name refused. Both are expected spelled
        // out, so the terminal prints the escape instead of obeying it.
        QTest::newRow("Latin-1 name with a terminal escape")
            << QByteArray("/srv/\x1b[2J\xff.bin")
            << "he IMAGE name \"/srv/\\x1b[2J\\xff.bin\" is not valid UTF-8; rename the file to a "
               "name in UTF-8.";
    }
    void refuseUnopenableImage() {
        QFETCH(QByteArray, image);
        QFETCH(QString, reason);
        // Installs itself for the length of the test, so a message box is recorded and answered
        // without waiting for a person.
        ScriptedDialogs dialogs;
        FILE* err = std::tmpfile();
        QVERIFY(err);
        const std::optional<int> status =
            CommandLine::RefuseUnopenableImage(VisibleText::decodeName(image), err);
        const QByteArray said = written(err);
        // Closed before the checks, since a failing one returns at once.
        std::fclose(err);
        if (reason.isEmpty()) {
            QVERIFY(!status);
            QVERIFY(said.isEmpty());
            QVERIFY(dialogs.calls.isEmpty());
            return;
        }
        QCOMPARE(status, std::optional<int>(CommandLine::UnopenableImageStatus));
        QCOMPARE(QString::fromUtf8(said),
                 QStringLiteral("kestrova: t") + reason + QLatin1Char('\n'));
        QCOMPARE(dialogs.messages().size(), 1);
        const ScriptedDialogs::Call box = dialogs.messages().first();
        QCOMPARE(box.title, QStringLiteral("Kestrova"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.text, QLatin1Char('T') + reason);
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
