// SPDX-License-Identifier: MIT
#include "imageinfo/gui/frmfilecompare.h"
#include "platform/apppaths.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// Drives the file compare dialog through its widgets and slots, while a ScriptedDialogs object
// answers the file choosers and records the message boxes. initTestCase() writes one set of files
// into a temporary folder for the tests to share: fileA and fileB hold equal bytes, fileC differs
// from them in two. init() and cleanup() give each test run, and so each data row, its own
// ScriptedDialogs. A test queues its answers in pathAnswers before it opens a chooser, then reads
// the recorded calls and the status label.
class TestFileCompareDialog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Set only between init() and cleanup(). Qt Test runs initTestCase() and the _data functions
    // outside that span, so they must not use it.
    ScriptedDialogs* dialogs = nullptr;
    // These paths are set in initTestCase(), which runs before the _data functions, so the tables
    // can put them into their rows.
    QString fileA;
    QString fileB;
    QString fileC;

    QString path(const QString& name) const { return dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        AppPaths::setIniFilePath(path(QStringLiteral("Kestrova.ini")));
        const QByteArray image = ImageBuilder(65536).pattern(7).signature("C0DE0149").bytes();
        // Inverting offsets 100 and 200 gives the "2 bytes are different" that two tests expect.
        const QByteArray other = ImageBuilder::inverted(image, {100, 200});
        fileA = path(QStringLiteral("a.bin"));
        fileB = path(QStringLiteral("b.bin"));
        fileC = path(QStringLiteral("c.bin"));
        QVERIFY(ImageBuilder::writeFile(fileA, image));
        QVERIFY(ImageBuilder::writeFile(fileB, image));
        QVERIFY(ImageBuilder::writeFile(fileC, other));
        QVERIFY(QFile::link(fileA, path(QStringLiteral("link-to-a.bin"))));
        // The name looks like a file's, but the refusals table expects this folder to be reported
        // as not existing.
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder.bin"))));
        // The bytes agree with a.bin as far as they go, so only the size can tell the two apart.
        QVERIFY(ImageBuilder::writeFile(path(QStringLiteral("short.bin")), image.left(1000)));
    }
    void init() { dialogs = new ScriptedDialogs; }
    void cleanup() {
        delete dialogs;
        dialogs = nullptr;
        // A wait cursor left behind by a compare would show up here. The check comes last because
        // a failing QCOMPARE returns at once and would skip the delete.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void initialState();
    void choosingFilesEnablesCompare();
    void cancelledChooserChangesNothing();
    void typingEnablesCompare();
    void browseButtonsNamedByFile();
    void refusals_data();
    void refusals();
    void compares_data();
    void compares();
    void closeButtonCloses();
    void placedBelowMainWindow();
};

void TestFileCompareDialog::initialState() {
    frmFileCompare dialog;
    // The leading space is part of the title, and the comparison is exact.
    QCOMPARE(dialog.windowTitle(), QStringLiteral(" File Compare"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.Frame1->title(), QStringLiteral("File Selection:"));
    QCOMPARE(dialog.Label1[0]->text(), QStringLiteral("File &1:"));
    QCOMPARE(dialog.Label1[1]->text(), QStringLiteral("File &2:"));
    // The & mnemonic moves the focus to the label's buddy, so each label must be tied to its own
    // box.
    QCOMPARE(dialog.Label1[0]->buddy(), dialog.txtFile1);
    QCOMPARE(dialog.Label1[1]->buddy(), dialog.txtFile2);
    QCOMPARE(dialog.txtFile1->text(), QString());
    QCOMPARE(dialog.txtFile2->text(), QString());
    QVERIFY(!dialog.txtFile1->isReadOnly());
    QCOMPARE(dialog.cmdFile1->text(), QStringLiteral("..."));
    QCOMPARE(dialog.cmdFile2->text(), QStringLiteral("..."));
    QCOMPARE(dialog.cmdCompare->text(), QStringLiteral("&Compare"));
    QVERIFY(!dialog.cmdCompare->isEnabled());
    QCOMPARE(dialog.cmdClose->text(), QStringLiteral("C&lose"));
    QCOMPARE(dialog.lblStatus->text(), QStringLiteral("Status:"));
}

void TestFileCompareDialog::choosingFilesEnablesCompare() {
    WriteIni(Settings::PathSection, Settings::LastPathKey, QStringLiteral("/srv/firmware"));
    // Read after WriteIni, so the comparison at the end sees only what the dialog changed.
    const QByteArray settingsBefore = readFileOrEmpty(AppPaths::iniFilePath());
    frmFileCompare dialog;
    // Answers are used in order, one per chooser: fileA for the first click, fileB for the second.
    dialogs->pathAnswers = {fileA, fileB};

    QTest::mouseClick(dialog.cmdFile1, Qt::LeftButton);
    QCOMPARE(dialog.txtFile1->text(), fileA);
    QVERIFY(!dialog.cmdCompare->isEnabled());
    QTest::mouseClick(dialog.cmdFile2, Qt::LeftButton);
    QCOMPARE(dialog.txtFile2->text(), fileB);
    QVERIFY(dialog.cmdCompare->isEnabled());

    const QList<ScriptedDialogs::Call> questions = dialogs->callsOf(QStringLiteral("open"));
    // A failing QCOMPARE leaves the function, so questions[0] and questions[1] are not read unless
    // both exist.
    QCOMPARE(questions.size(), 2);
    QCOMPARE(questions[0].title, QStringLiteral("Select File 1"));
    QCOMPARE(questions[1].title, QStringLiteral("Select File 2"));
    for (const auto& question : questions) {
        // Both choosers must open in the stored folder, even the second one, although the first
        // pick came from the temporary folder.
        QCOMPARE(question.folder, QStringLiteral("/srv/firmware"));
        QCOMPARE(question.filter, QStringLiteral("Binary File (*.Bin *.bin)"));
    }
    QFile settings(AppPaths::iniFilePath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), settingsBefore); // the dialog never stores a folder
}

// The third answer is a null string, as a cancelled chooser gives. It meets a box that is already
// filled, so a dialog that copied the answer without a test would clear the path and disable
// Compare.
void TestFileCompareDialog::cancelledChooserChangesNothing() {
    frmFileCompare dialog;
    dialogs->pathAnswers = {fileA, fileB, QString()};
    dialog.cmdFile1_Click();
    dialog.cmdFile2_Click();
    dialog.cmdFile2_Click(); // cancelled
    QCOMPARE(dialog.txtFile2->text(), fileB);
    QVERIFY(dialog.cmdCompare->isEnabled());
}

// Typed paths count as picked ones: Compare follows whether both boxes hold a path.
void TestFileCompareDialog::typingEnablesCompare() {
    frmFileCompare dialog;
    dialog.show();
    QTest::keyClicks(dialog.txtFile1, fileA);
    QVERIFY(!dialog.cmdCompare->isEnabled());
    QTest::keyClicks(dialog.txtFile2, fileC);
    QVERIFY(dialog.cmdCompare->isEnabled());
    QTest::mouseClick(dialog.cmdCompare, Qt::LeftButton);
    QCOMPARE(dialog.lblStatus->text(), QStringLiteral("Status: 2 bytes are different."));
    QVERIFY(dialogs->messages().isEmpty());

    // Emptying a box, typed or picked, disables it again.
    dialog.txtFile1->selectAll();
    // With all text selected, one Delete empties the box. File 2 is still filled, so one empty box
    // is enough to disable Compare.
    QTest::keyClick(dialog.txtFile1, Qt::Key_Delete);
    QVERIFY(!dialog.cmdCompare->isEnabled());
    dialogs->pathAnswers = {fileA};
    dialog.cmdFile1_Click();
    QVERIFY(dialog.cmdCompare->isEnabled());
    // clear() changes the text without a key event, so the button has to follow the text itself
    // and not the typing.
    dialog.txtFile2->clear();
    QVERIFY(!dialog.cmdCompare->isEnabled());
}

// The two "..." buttons are told apart by assistive tools: each is named by its file.
void TestFileCompareDialog::browseButtonsNamedByFile() {
    frmFileCompare dialog;
    const QList<QPair<QPushButton*, QString>> buttons = {
        {dialog.cmdFile1, QStringLiteral("Select File 1")},
        {dialog.cmdFile2, QStringLiteral("Select File 2")}};
    for (const auto& [button, name] : buttons) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        // The query returns null for an object without an accessible interface, so this is checked
        // before face is used.
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Button);
        QCOMPARE(face->text(QAccessible::Name), name);
        QCOMPARE(button->text(), QStringLiteral("..."));
    }
}

// The rows also fix the order of the checks: a path in box 1, a path in box 2, file 1 exists, file
// 2 exists, and last whether both are the same file. focusBox is the box, 1 or 2, that must get
// the focus.
void TestFileCompareDialog::refusals_data() {
    QTest::addColumn<QString>("file1");
    QTest::addColumn<QString>("file2");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("focusBox");

    const QString missing = path(QStringLiteral("missing.bin"));
    const QString folder = path(QStringLiteral("folder.bin"));
    QTest::newRow("both empty") << ""
                                << ""
                                << "File 1"
                                << "Select a file for File 1." << 1;
    QTest::newRow("file 1 empty") << "" << fileB << "File 1"
                                  << "Select a file for File 1." << 1;
    QTest::newRow("file 2 empty") << fileA << ""
                                  << "File 2"
                                  << "Select a file for File 2." << 2;
    // File 1 is missing, yet the message is about File 2: both boxes are tested for a path before
    // either path is looked up.
    QTest::newRow("empty before missing") << missing << ""
                                          << "File 2"
                                          << "Select a file for File 2." << 2;
    QTest::newRow("file 1 missing") << missing << fileB << "File 1"
                                    << "File 1 does not exist." << 1;
    // The folder is there on disk, so a plain existence test would let it through.
    QTest::newRow("file 1 a folder") << folder << fileB << "File 1"
                                     << "File 1 does not exist." << 1;
    QTest::newRow("file 2 missing") << fileA << missing << "File 2"
                                    << "File 2 does not exist." << 2;
    // The two paths are also equal, which shows that existence is tested before sameness.
    QTest::newRow("both missing") << missing << missing << "File 1"
                                  << "File 1 does not exist." << 1;
    QTest::newRow("same path") << fileA << fileA << "Same File Name"
                               << "File 1 and File 2 have the same filename." << 1;
    // The "/./" makes the two strings differ although they name one file, so comparing the texts
    // as entered is not enough.
    QTest::newRow("same file, other spelling")
        << fileA << dir.path() + QStringLiteral("/./a.bin") << "Same File Name"
        << "File 1 and File 2 have the same filename." << 1;
    // Tidying the path does not help here: the names differ until the link is followed.
    QTest::newRow("same file through a link")
        << path(QStringLiteral("link-to-a.bin")) << fileA << "Same File Name"
        << "File 1 and File 2 have the same filename." << 1;
}

void TestFileCompareDialog::refusals() {
    QFETCH(QString, file1);
    QFETCH(QString, file2);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(int, focusBox);
    frmFileCompare dialog;
    dialog.show();
    dialog.txtFile1->setText(file1);
    dialog.txtFile2->setText(file2);
    // Puts the focus on a third widget, so the last check proves that the dialog moved it to the
    // box at fault.
    dialog.cmdClose->setFocus();
    // The slot is called directly because rows with an empty box leave the Compare button
    // disabled, and a click on it would do nothing.
    dialog.cmdCompare_Click();

    QCOMPARE(dialogs->messages().size(), 1);
    const ScriptedDialogs::Call box = dialogs->messages().first();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, title);
    // The message box text ends in a tab that the table leaves out; the status label shows the
    // same message without it.
    QCOMPARE(box.text, message + QLatin1Char('\t'));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(dialog.lblStatus->text(), QStringLiteral("Status: ") + message);
    QCOMPARE(dialog.focusWidget(), focusBox == 1 ? dialog.txtFile1 : dialog.txtFile2);
}

void TestFileCompareDialog::compares_data() {
    QTest::addColumn<QString>("file1");
    QTest::addColumn<QString>("file2");
    QTest::addColumn<QString>("status");
    QTest::newRow("identical") << fileA << fileB << "Status: File 1 and File 2 are identical.";
    QTest::newRow("two bytes") << fileA << fileC << "Status: 2 bytes are different.";
    QTest::newRow("size") << fileA << path(QStringLiteral("short.bin"))
                          << "Status: Error: File size mismatched.";
    // Names that differ only in letter case are two files here.
    QTest::newRow("letter case") << fileA << path(QStringLiteral("A.bin"))
                                 << "Status: File 1 and File 2 are identical.";
}

void TestFileCompareDialog::compares() {
    QFETCH(QString, file1);
    QFETCH(QString, file2);
    QFETCH(QString, status);
    // A.bin is the one path in the table that initTestCase() does not write. It is made here as a
    // copy of a.bin, so that row expects identical files.
    if (!QFile::exists(file2))
        QVERIFY(QFile::copy(fileA, file2));
    frmFileCompare dialog;
    dialogs->pathAnswers = {file1, file2};
    dialog.cmdFile1_Click();
    dialog.cmdFile2_Click();
    QTest::mouseClick(dialog.cmdCompare, Qt::LeftButton);
    QCOMPARE(dialog.lblStatus->text(), status);
    QVERIFY(dialog.cmdCompare->isEnabled());
    QVERIFY(dialogs->messages().isEmpty());
}

void TestFileCompareDialog::closeButtonCloses() {
    frmFileCompare dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.cmdClose, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

// Expects the dialog a set distance below the top of the main window, but centred across the
// screen's available area and not across that window.
void TestFileCompareDialog::placedBelowMainWindow() {
    QWidget mainWindow;
    mainWindow.resize(400, 300);
    mainWindow.move(50, 80);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    frmFileCompare dialog(&mainWindow);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QScreen* screen = mainWindow.screen();
    // The distance grows with the screen's vertical resolution: at 96 dpi it is 1000 * 96 / 1440 =
    // 66.67, rounded to 67 pixels.
    const int below = qRound(1000 * screen->logicalDotsPerInchY() / 1440);
    QCOMPARE(dialog.frameGeometry().top(), mainWindow.frameGeometry().top() + below);
    const QRect area = screen->availableGeometry();
    // Integer division drops a half pixel: an area 1920 wide and a frame 401 wide give 1519 / 2 =
    // 759.
    QCOMPARE(dialog.frameGeometry().left(),
             area.left() + (area.width() - dialog.frameGeometry().width()) / 2);
}

QTEST_MAIN(TestFileCompareDialog)
#include "tst_filecompare_dialog.moc"
