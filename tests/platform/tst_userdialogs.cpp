// SPDX-License-Identifier: MIT
// The desktop's own Save dialog, as the program uses it.
#include "platform/gui/userdialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Runs the save dialog behind UserDialogs::current().saveFile() without a user and checks the path
// it returns, and checks which suffix filterSuffix() takes from a filter text. Each test slot gets
// its rows from the slot of the same name ending in _data. saveFile() does not return until the
// dialog closes, so the answers come from a timer that is started before the call and fires inside
// the dialog's own event loop.
class TestUserDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filterSuffix_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("image files") << "Kestrova File (*.bin)"
                                     << "bin";
        // The first pattern decides: "*.bin *.img" gives "bin".
        QTest::newRow("first of two") << "Images (*.bin *.img)"
                                      << "bin";
        QTest::newRow("any file") << "All Files (*)"
                                  << "";
        QTest::newRow("none") << ""
                              << "";
    }
    void filterSuffix() {
        QFETCH(QString, filter);
        QTEST(UserDialogs::filterSuffix(filter), "suffix");
    }

    // A name typed without an extension gets ".bin", so the file shows in the program's own
    // Open and Compare dialogs; an existing file by that name is asked about first.
    void saveAddsTheFilterExtension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no extension") << "backup" << false << "backup.bin";
        // "backup.old" already has an extension, so the result is not "backup.old.bin".
        QTest::newRow("own extension kept") << "backup.old" << false << "backup.old";
        QTest::newRow("with .bin") << "backup.bin" << false << "backup.bin";
        QTest::newRow("existing file asked about") << "backup" << true << "backup.bin";
    }
    void saveAddsTheFilterExtension() {
        QFETCH(QString, typed);
        QFETCH(bool, exists);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        // The file is created under the final name, not the typed one. With "backup" typed and
        // "backup.bin" on disk, the question appears only if the extension is added before the
        // check for an existing file.
        if (exists) {
            QFile file(dir.filePath(chosen));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        bool asked = false;
        QTimer answer; // types the name, then answers the replace question with Yes
        answer.setInterval(0);
        connect(&answer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                asked = true;
                box->button(QMessageBox::Yes)->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                // The timer keeps firing while the dialog is open, so this flag makes it type the
                // name once.
                if (!dialog->property("typed").toBool()) {
                    dialog->setProperty("typed", true);
                    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
                    // Queued, so that this handler returns first. The replace question is answered
                    // by a later timeout, which could not arrive while this one was still being
                    // handled.
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                }
            }
        });
        answer.start();
        const QString path = UserDialogs::current().saveFile(
            nullptr, QStringLiteral("Save As Kestrova File"), dir.path(),
            QStringLiteral("Kestrova File (*.bin)"), {});
        answer.stop();
        QCOMPARE(path, dir.filePath(chosen));
        // Fails both when an existing file is not asked about and when a new name is.
        QCOMPARE(asked, exists);
    }
};

QTEST_MAIN(TestUserDialogs)
#include "tst_userdialogs.moc"
