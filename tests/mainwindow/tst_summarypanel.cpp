// SPDX-License-Identifier: MIT
#include "imageinfo/binfileinfo.h"
#include "imageinfo/gui/summarypanel.h"
#include "support/gui/scripteddialogs.h"
#include "support/imagebuilder.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests the panel that summarises an image file, the copy commands that go with it and the path
// and text helpers they use. Most tests write a built image into a temporary folder, load it with
// ShowFileInfo, and compare the labels with fixed values or with the global BinInfo, which each
// successful load fills again. The copy commands work only while the panel holds information, so a
// load has to come first. ScriptedDialogs supplies the folder and the answer to the replace
// question, and records each dialog for the checks.
QByteArray headerImage(const QByteArray& model = "MX-16") {
    return ImageBuilder(262144)
        .pattern(3)
        .signature("C0DE0149")
        .infoHeader(1, 2, 5, model, "2024-03-01", 'F')
        .crcTrailer()
        .bytes();
}

// A file that cannot be opened reads as empty, which never equals a built image, so a missing copy
// shows up as a failed comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSummaryPanel : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run, so each test uses file names of its own; the rows of a
    // data-driven test write the same name afresh.
    QTemporaryDir dir;

    // QVERIFY returns without a value on failure and so cannot be used in a function that returns
    // a string; qFatal ends the run instead.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        if (!ImageBuilder::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Joins the five texts into one string, so a single comparison covers the whole panel; a
    // cleared one gives the title and four bare bars.
    static QString labels(const SummaryPanel& panel) {
        return QStringList{panel.title(), panel.lblChecksum->text(), panel.lblVersion->text(),
                           panel.lblLanguage->text(), panel.lblDateStamp->text()}
            .join(QLatin1Char('|'));
    }

private Q_SLOTS:
    void showsInformationAndBuildsCopyLine() {
        const QString path = write(QStringLiteral("mux.bin"), headerImage());
        SummaryPanel panel;
        QVERIFY(!panel.hasInfo());
        QVERIFY(panel.ShowFileInfo(path, false));
        QVERIFY(panel.hasInfo());
        QCOMPARE(panel.title(), QStringLiteral("Model: MX-16"));
        // The version is made of the 2 and the 5 given to infoHeader, the second number padded to
        // two digits.
        QCOMPARE(panel.lblVersion->text(), QStringLiteral("2.05"));
        QCOMPARE(panel.lblDateStamp->text(), QStringLiteral("2024-03-01"));
        QCOMPARE(panel.lblLanguage->text(), BinInfo.Language);
        // Type 8: the full CRC is shown.
        QCOMPARE(panel.lblChecksum->text(), BinInfo.Checksum);
        QCOMPARE(BinInfo.Checksum.size(), 8);

        // Seven fields joined by four spaces. The size is in whole KiB: 262144 / 1024 = 256.
        const QString expected = QStringList{QStringLiteral("mux.bin"),    QStringLiteral("MX-16"),
                                             QStringLiteral("2.05"),       BinInfo.Checksum,
                                             QStringLiteral("2024-03-01"), BinInfo.Language,
                                             QStringLiteral("256KB")}
                                     .join(QStringLiteral("    "));
        QCOMPARE(panel.softwareInfoLine(path), expected);
        panel.copySoftwareInfo(path);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // Each caption is its value's buddy; a screen reader names every value by its caption,
    // filled or empty, and reads the value itself as its description.
    void valuesNamedByTheirCaptions() {
        SummaryPanel panel;
        struct Row {
            const char* captionLabel;
            QString caption;
            QLabel* value;
        };
        const QList<Row> rows = {{"Label3", QStringLiteral("Checksum:"), panel.lblChecksum},
                                 {"Label5", QStringLiteral("Version:"), panel.lblVersion},
                                 {"Label4", QStringLiteral("Language:"), panel.lblLanguage},
                                 {"Label6", QStringLiteral("Date Stamp:"), panel.lblDateStamp}};
        auto check = [&](bool filled) {
            for (const Row& row : rows) {
                const auto* caption = panel.findChild<QLabel*>(QLatin1String(row.captionLabel));
                QCOMPARE(caption->text(), row.caption);
                QCOMPARE(caption->buddy(), row.value);
                QCOMPARE(row.value->text().isEmpty(), !filled);
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row.value);
                QCOMPARE(face->text(QAccessible::Name), row.caption);
                QCOMPARE(face->text(QAccessible::Description), row.value->text());
                // Labelled by its caption (and, as every control in it, by the panel).
                QStringList labels;
                for (const auto& [label, relation] : face->relations(QAccessible::Label))
                    labels << label->text(QAccessible::Name);
                QVERIFY2(labels.contains(row.caption), qPrintable(labels.join(QLatin1Char('|'))));
            }
        };
        check(false);
        QVERIFY(panel.ShowFileInfo(write(QStringLiteral("named.bin"), headerImage()), false));
        check(true);
        panel.ClearFileInfo();
        check(false);
    }

    void modelNotFoundLeavesModelOut() {
        // A 64 KiB image without information: nothing found, the model is "N/A".
        const QString path =
            write(QStringLiteral("plain.bin"), ImageBuilder::family1Image(65536, 9));
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(path, false));
        QCOMPARE(BinInfo.Model, QStringLiteral("N/A"));
        QCOMPARE(panel.title(), QStringLiteral("Summary:"));
        // split keeps empty parts, so a blank field would still count. Six items instead of seven
        // therefore means that the model and its separator are both left out.
        const QStringList items = panel.softwareInfoLine(path).split(QStringLiteral("    "));
        QCOMPARE(items.size(), 6);
        QCOMPARE(items.first(), QStringLiteral("plain.bin"));
        QCOMPARE(items.last(), QStringLiteral("64KB"));
    }

    // An "&" in the model shows as "&" in the caption and makes no keyboard shortcut.
    void ampersandInModelShownAsItself() {
        const QString path = write(QStringLiteral("rd.bin"), headerImage("R&D-8"));
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(path, false));
        QCOMPARE(BinInfo.Model, QStringLiteral("R&D-8"));
        // The caption holds "R&&D-8". With a single "&" Qt would read the letter after it as a
        // shortcut, Alt+D, and mnemonic() would not be empty.
        QVERIFY(QKeySequence::mnemonic(panel.title()).isEmpty());
        QCOMPARE(panel.title().replace(QStringLiteral("&&"), QStringLiteral("&")),
                 QStringLiteral("Model: R&D-8"));
        QVERIFY(panel.softwareInfoLine(path).contains(QStringLiteral("R&D-8")));
    }

    void emptyModelKeepsItsPlace() {
        const QString path = write(QStringLiteral("nomodel.bin"), headerImage(""));
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(path, false));
        QCOMPARE(panel.title(), QStringLiteral("Model: "));
        // Unlike "N/A", an empty model keeps its field: the four spaces before it and the four
        // after it meet, which makes eight in a row.
        QVERIFY(panel.softwareInfoLine(path).startsWith(QStringLiteral("nomodel.bin        2.05")));
    }

    void shortChecksumUnlessDebug() {
        // Below type 5 the last four digits of the byte sum are shown; the developer switch
        // shows all of them.
        const QString path = write(QStringLiteral("sum.bin"), ImageBuilder::family1Image(65536, 5));
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(path, false));
        QVERIFY(BinInfo.ImageType < 5);
        // With four digits or fewer the short and the full form would be equal, and the two label
        // checks below could not tell them apart.
        QVERIFY(BinInfo.Checksum.size() > 4);
        QCOMPARE(panel.lblChecksum->text(), BinInfo.Checksum.right(4));
        QVERIFY(panel.ShowFileInfo(path, true));
        QCOMPARE(panel.lblChecksum->text(), BinInfo.Checksum);
    }

    void failedReadKeepsPanel() {
        const QString path = write(QStringLiteral("good.bin"), headerImage());
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(path, false));
        const QString before = labels(panel);
        // A failed load must leave the labels of the last good one, not a half-filled or empty
        // panel.
        QVERIFY(!panel.ShowFileInfo(dir.filePath(QStringLiteral("missing.bin")), false));
        QCOMPARE(labels(panel), before);
    }

    void clearEmptiesPanelAndDisablesCopies() {
        const QString path = write(QStringLiteral("c.bin"), headerImage());
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(path, false));
        panel.ClearFileInfo();
        QCOMPARE(labels(panel), QStringLiteral("Summary:||||"));
        // The path is still valid here, so the empty line comes from the cleared panel and not
        // from the file.
        QVERIFY(panel.softwareInfoLine(path).isEmpty());
        // Earlier tests leave text on the clipboard, so a known value is put there first to show
        // that the copy did not touch it.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        panel.copySoftwareInfo(path);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        ScriptedDialogs dialogs;
        panel.copyToFolder(nullptr, path);
        QVERIFY(dialogs.calls.isEmpty());
    }

    void longPath_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        // The temporary folder may itself be reached through a link. Its canonical form is the
        // base, or the expected paths could differ from the result.
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        QDir(base).mkpath(QStringLiteral("Images/sub"));
        write(QStringLiteral("Images/mux.bin"), "x");
        // The first argument is the existing folder and the second the link to it, so link/mux.bin
        // and Images/mux.bin are one file.
        QFile::link(base + QStringLiteral("/Images"), base + QStringLiteral("/link"));
        QTest::newRow("existing file")
            << base + QStringLiteral("/Images/mux.bin") << base + QStringLiteral("/Images/mux.bin");
        // The ".." cancels "sub" and the double slash becomes one, which leaves Images/mux.bin.
        QTest::newRow("dots and double slashes") << base + QStringLiteral("/Images/sub/..//mux.bin")
                                                 << base + QStringLiteral("/Images/mux.bin");
        QTest::newRow("through a link")
            << base + QStringLiteral("/link/mux.bin") << base + QStringLiteral("/Images/mux.bin");
        QTest::newRow("folder") << base + QStringLiteral("/Images/sub")
                                << base + QStringLiteral("/Images/sub");
        QTest::newRow("missing file") << base + QStringLiteral("/Images/none.bin") << QString();
        QTest::newRow("missing folder") << base + QStringLiteral("/Nothing/mux.bin") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void longPath() {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(GetLongPath(given), expected);
    }

    void relativePathCountsFromCurrentFolder() {
        const QString before = QDir::currentPath();
        write(QStringLiteral("rel.bin"), "x");
        QDir::setCurrent(dir.path());
        const QString result = GetLongPath(QStringLiteral("rel.bin"));
        // The current folder belongs to the whole process. It is put back before the comparison,
        // because a failing QCOMPARE returns at once and would leave later tests in the temporary
        // folder.
        QDir::setCurrent(before);
        QCOMPARE(result, QFileInfo(dir.filePath(QStringLiteral("rel.bin"))).canonicalFilePath());
    }

    void replaceQuestion() {
        const QDateTime existing(QDate(2004, 7, 22), QTime(9, 5, 3));
        const QDateTime copying(QDate(2011, 12, 1), QTime(23, 59, 0));
        // Month, day, minute and second have two digits, but the hour has no leading zero:
        // 9:05:03. The clock runs to 24 hours, as 23:59:00 below shows.
        QCOMPARE(formatFileTime(existing), QStringLiteral("07/22/2004 9:05:03"));
        QCOMPARE(replaceQuestionText(QStringLiteral("mux.bin"), QStringLiteral("64KB"), existing,
                                     QStringLiteral("1,024KB"), copying),
                 QStringLiteral("This folder already contains a file named 'mux.bin'    \r\n"
                                " \r\n"
                                "Existing file:  64KB, 07/22/2004 9:05:03\r\n"
                                "Copying file: 1,024KB, 12/01/2011 23:59:00\r\n"
                                " \r\n"
                                "Would you like to replace the existing file?\r\n"));
    }

    void copyToFolder_data() {
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("copied");
        // The scripted answer is No and the file is copied all the same, so the answer cannot have
        // been used.
        QTest::newRow("new file: copied without a question") << false << QMessageBox::No << true;
        QTest::newRow("existing file, No: left alone") << true << QMessageBox::No << false;
        QTest::newRow("existing file, Yes: replaced") << true << QMessageBox::Yes << true;
    }
    void copyToFolder() {
        QFETCH(bool, destinationExists);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, copied);
        const QByteArray image = headerImage();
        const QString source = write(QStringLiteral("copy.bin"), image);
        QTemporaryDir target;
        const QString destination = target.filePath(QStringLiteral("copy.bin"));
        // The old content differs from the image in size and bytes, so the final comparison tells
        // a replaced file from one left alone. Its 3000 bytes show as "02KB": 3000 / 1024 is 2.9,
        // cut to 2 and padded to two digits.
        if (destinationExists)
            QVERIFY(ImageBuilder::writeFile(destination, QByteArray(3000, 'o')));
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(source, false));
        ScriptedDialogs dialogs;
        dialogs.folderAnswer = target.path();
        dialogs.questionAnswer = answer;
        panel.copyToFolder(nullptr, source);

        QCOMPARE(dialogs.calls.first().kind, QStringLiteral("folder"));
        QCOMPARE(dialogs.calls.first().title, QStringLiteral("Copy copy.bin to..."));
        const auto boxes = dialogs.messages();
        if (destinationExists) {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].title, QStringLiteral("Confirm File Replace"));
            QCOMPARE(boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
            // No is the default, so pressing Enter without reading does not overwrite the file.
            QCOMPARE(boxes[0].defaultButton, QMessageBox::No);
            QVERIFY(boxes[0].text.contains(QStringLiteral("Existing file:  02KB, ")));
            QVERIFY(boxes[0].text.contains(QStringLiteral("Copying file: 256KB, ")));
        } else {
            QVERIFY(boxes.isEmpty());
        }
        QCOMPARE(readAll(destination) == image, copied);
        // A copy keeps the modification time of its source instead of taking the time of copying.
        if (copied)
            QCOMPARE(QFileInfo(destination).lastModified(), QFileInfo(source).lastModified());
    }

    void copyOntoItselfKeepsFile() {
        const QByteArray image = headerImage();
        const QString source = write(QStringLiteral("self.bin"), image);
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(source, false));
        ScriptedDialogs dialogs;
        // The chosen folder is the one the source lies in, so source and destination are the same
        // file. Clearing the destination before copying would destroy the only copy, even though
        // the user answered Yes.
        dialogs.folderAnswer = dir.path();
        dialogs.questionAnswer = QMessageBox::Yes;
        panel.copyToFolder(nullptr, source);
        QCOMPARE(dialogs.messages().size(), 1); // only the replace question
        QCOMPARE(readAll(source), image);
    }

    void cancelledFolderChoiceDoesNothing() {
        const QString source = write(QStringLiteral("c2.bin"), headerImage());
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(source, false));
        ScriptedDialogs dialogs;
        panel.copyToFolder(nullptr, source);
        // No folder answer is set, so the folder question is the only dialog: neither a replace
        // question nor an error follows.
        QCOMPARE(dialogs.calls.size(), 1);
    }

    void failedCopyIsReported_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("destination name is a folder") << "folder";
        QTest::newRow("chosen folder is a file") << "file";
        QTest::newRow("source vanished") << "source";
    }
    void failedCopyIsReported() {
        QFETCH(QString, failure);
        const QString source = write(QStringLiteral("fail.bin"), headerImage());
        SummaryPanel panel;
        QVERIFY(panel.ShowFileInfo(source, false));
        QTemporaryDir target;
        ScriptedDialogs dialogs;
        dialogs.folderAnswer = target.path();
        // A folder already has the destination's name. It is no file to replace, so the error box
        // comes alone, without the replace question.
        if (failure == QLatin1String("folder"))
            QVERIFY(QDir(target.path()).mkdir(QStringLiteral("fail.bin")));
        if (failure == QLatin1String("file")) {
            dialogs.folderAnswer = target.filePath(QStringLiteral("plain"));
            QVERIFY(ImageBuilder::writeFile(dialogs.folderAnswer, "x"));
        }
        // The source goes only after the panel has loaded it, so the command is still enabled and
        // the failure happens in the copy itself.
        if (failure == QLatin1String("source"))
            QVERIFY(QFile::remove(source));
        panel.copyToFolder(nullptr, source);
        const auto boxes = dialogs.messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Copy Error"));
        QCOMPARE(boxes[0].text, QStringLiteral("Copy file error."));
        QCOMPARE(boxes[0].icon, QMessageBox::Warning);
        // No partial file is left where the copy was going.
        const QStringList left = QDir(target.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(failure == QLatin1String("file") ? left == QStringList{QStringLiteral("plain")}
                                                  : left.isEmpty(),
                 qPrintable(left.join(QLatin1Char(','))));
    }
};

QTEST_MAIN(TestSummaryPanel)
#include "tst_summarypanel.moc"
