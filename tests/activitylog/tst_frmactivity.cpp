// SPDX-License-Identifier: MIT
#include "activitylog/activitylog.h"
#include "activitylog/gui/frmactivity.h"
#include "activitylog/gui/frmactivityfind.h"
#include "platform/visibletext.h"
#include "settings/settingsstore.h"
#include "support/gui/scripteddialogs.h"
#include "support/testfiles.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace {

// What the Find dialog offered when it opened.
struct Offered {
    // The defaults of the three flags are the opposite of what stateSurvivesReopening expects on
    // its first use, so an Offered that was never filled fails there instead of passing by luck.
    QString text;
    QString selected;
    bool matchChecked = true;
    bool findEnabled = false;
    bool seen = false;
};

// Answers the Find dialog that opens next: types `text`, sets Match Case, then presses
// Find, or Cancel when `cancel` is set.
void answerFind(const QString& text, bool matchCase, bool cancel, Offered* offered = nullptr) {
    // The zero timer fires once the event loop runs again, which is inside the dialog's own modal
    // loop, so this has to be called before the click that opens the dialog. The lambda copies its
    // arguments because answerFind has returned by then; `offered` is copied as a pointer, so its
    // target must outlive the dialog.
    QTimer::singleShot(0, [=] {
        auto* find = qobject_cast<frmActivityFind*>(QApplication::activeModalWidget());
        if (!find) {
            // Leave no modal loop waiting for an answer that never comes.
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        // Read before the fields are changed below, otherwise the typed text would be reported as
        // the offered one.
        if (offered)
            *offered = {find->txtFind->text(), find->txtFind->selectedText(),
                        find->chkMatch->isChecked(), find->cmdFind->isEnabled(), true};
        // The text goes in before the click because Find is disabled while the field is empty, and
        // click() on a disabled button does nothing. An empty `text` without `cancel` would
        // therefore leave the dialog open.
        find->txtFind->setText(text);
        find->chkMatch->setChecked(matchCase);
        (cancel ? find->cmdCancel : find->cmdFind)->click();
    });
}

// The log the search tests read; lines 8 to 10 of the shown text are the blank line, the end
// marker and the size line.
const QStringList SearchLog = {
    QStringLiteral("/home/tech/images/unit_a.bin"),
    QStringLiteral("Flashed: 03/07/2026 2:05:09 PM"),
    QStringLiteral("Elapsed time: 01:02"),
    QStringLiteral("Status: Programming was completed successfully."),
    QStringLiteral(" "),
    QString::fromUtf8("/home/tech/Geräte/unit_b.bin"),
    QStringLiteral("Uploaded: 03/07/2026 2:15:00 PM"),
    QStringLiteral("Status: upload status was canceled."),
};

// "line:column" of the selection's start in the viewer's text.
QString selectionPlace(const QPlainTextEdit* text) {
    // selectionStart() is the lower end of the selection whichever way it was made, and the plain
    // cursor position when nothing is selected. Both numbers count from 0, so "7:15" is the
    // sixteenth character of the eighth line.
    const QTextCursor cursor = text->textCursor();
    QTextCursor start(text->document());
    start.setPosition(cursor.selectionStart());
    return QStringLiteral("%1:%2").arg(start.blockNumber()).arg(start.positionInBlock());
}

} // namespace

class TestFrmActivity : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object and deletes its directory on destruction, so the path stays
    // valid for the whole run.
    QTemporaryDir home;
    // Records the message boxes the viewer raises and supplies their scripted answers. init()
    // empties both lists, so message counts start from zero in each data row.
    ScriptedDialogs dialogs;
    // Created in initTestCase() and deleted in cleanupTestCase(); the viewer is its child and goes
    // with it.
    QWidget* mainWindow = nullptr;

    // Looks the viewer up on each use and relies on activityViewer() returning the same object for
    // the same window, which oneViewerPerMainWindow() checks.
    frmActivity& viewer() { return activityViewer(mainWindow); }
    // A failing QVERIFY here marks the test as failed but returns from this helper alone, so the
    // calling test runs on.
    void writeLog(const QByteArray& bytes) { QVERIFY(writeFile(ActivityLog::logPath(), bytes)); }
    // Opens the viewer as the Tools menu does, without waiting in its modal loop.
    void open() {
        // Loading comes first, so the widgets already reflect the log file when the viewer
        // appears.
        viewer().loadLog();
        viewer().show();
    }
    void step(const QString& action);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shownText_data();
    void shownText();
    void namesForgeNoLine_data();
    void namesForgeNoLine();
    void sizeLine_data();
    void sizeLine();
    void emptyLog_data();
    void emptyLog();
    void search_data();
    void search();
    void cancelledFindLeavesNoSearch();
    void f3WhereverTheFocusIs_data();
    void f3WhereverTheFocusIs();
    void logTextIsNamed();
    void findDialog_data();
    void findDialog();
    void clear_data();
    void clear();
    void stateSurvivesReopening();
    void oneViewerPerMainWindow();
    void viewLogCommand();
};

void TestFrmActivity::initTestCase() {
    // A value set from outside is kept; otherwise the temporary directory is used. This comes
    // before init() first asks for the log path.
    if (qEnvironmentVariableIsEmpty("KESTROVA_HOME"))
        qputenv("KESTROVA_HOME", home.path().toUtf8());
    mainWindow = new QWidget;
}

// Qt Test runs this before each data row as well as each plain test. The file may not exist, so
// the result of remove() is ignored. LastFound and the Find Next button are not reset here; the
// tests rely on open() for the button.
void TestFrmActivity::init() {
    QFile::remove(ActivityLog::logPath());
    dialogs.calls.clear();
    dialogs.buttonAnswers.clear();
    viewer().FindText.clear();
    viewer().MatchCase = false;
}

void TestFrmActivity::cleanup() {
    // Runs after failed tests too, so a row that stopped halfway does not leave the viewer visible
    // for the next one.
    viewer().hide();
}

void TestFrmActivity::cleanupTestCase() {
    delete mainWindow;
}

// The "lines" column holds just the log's own lines; the test appends the three closing lines
// itself.
void TestFrmActivity::shownText_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QStringList>("lines"); // the log's lines as shown

    QTest::newRow("CR LF lines") << QByteArray("/srv/a.bin\r\nStatus: ok\r\n")
                                 << QStringList{QStringLiteral("/srv/a.bin"),
                                                QStringLiteral("Status: ok")};
    QTest::newRow("LF lines") << QByteArray("/srv/a.bin\nStatus: ok\n")
                              << QStringList{QStringLiteral("/srv/a.bin"),
                                             QStringLiteral("Status: ok")};
    QTest::newRow("last line without line end")
        << QByteArray("/srv/a.bin\r\nStatus: ok")
        << QStringList{QStringLiteral("/srv/a.bin"), QStringLiteral("Status: ok")};
    // The separator line holds one space and must stay distinct from the truly empty line after
    // it, so neither may be trimmed or dropped.
    QTest::newRow("blank separator and empty line")
        << QByteArray("/srv/a.bin\r\n \r\n\r\n/srv/b.bin\r\n")
        << QStringList{QStringLiteral("/srv/a.bin"), QStringLiteral(" "), QStringLiteral(""),
                       QStringLiteral("/srv/b.bin")};
    // The two escaped bytes are one character once decoded. The hex escape ends at the "t" because
    // that is not a hex digit.
    QTest::newRow("UTF-8") << QByteArray("/srv/Ger\xc3\xa4t.bin\r\n")
                           << QStringList{QString::fromUtf8("/srv/Gerät.bin")};
}

void TestFrmActivity::shownText() {
    QFETCH(QByteArray, log);
    QFETCH(QStringList, lines);
    writeLog(log);
    // Each log in the table is shorter than 1024 bytes, so the size line reads 1KB in all rows.
    const QStringList tail = {
        QStringLiteral(" "),
        QStringLiteral("=======================End of Log======================"),
        QStringLiteral("Log file size: 1KB.")};
    QCOMPARE(tail.at(1).size(), 55);

    // Checks the text building on its own, with CR LF line ends, before the same content is
    // checked in the widget, which reports its lines with LF.
    QCOMPARE(frmActivity::shownText(log, log.size()), QString::fromUtf8(crlfLines(lines + tail)));

    open();
    // The shown text ends with a line end, so the document has one more, empty block after the
    // size line; sizeLine() depends on this.
    QCOMPARE(viewer().txtLog->toPlainText(),
             (lines + tail).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QVERIFY(viewer().txtLog->textCursor().atEnd());
    QVERIFY(viewer().cmdFind->isEnabled());
    QVERIFY(viewer().cmdClear->isEnabled());
    QVERIFY(!viewer().cmdFindNext->isEnabled());
}

void TestFrmActivity::namesForgeNoLine_data() {
    QTest::addColumn<bool>("written"); // by the writer; else stored raw, as an older version did
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown"); // the name's line in the viewer
    const QString forged = QStringLiteral("Status: Programming was completed successfully.");
    QTest::newRow("paragraph separators, written")
        << true << QStringLiteral("/srv/a\u2029") + forged + QStringLiteral("\u2029b.bin")
        << QStringLiteral("/srv/a\\u2029") + forged + QStringLiteral("\\u2029b.bin");
    QTest::newRow("paragraph separators, stored raw")
        << false << QStringLiteral("/srv/a\u2029") + forged + QStringLiteral("\u2029b.bin")
        << QStringLiteral("/srv/a\\u2029") + forged + QStringLiteral("\\u2029b.bin");
    QTest::newRow("line separator, NEL, CR and ESC, stored raw")
        << false << QStringLiteral("/srv/a\u2028") + forged + QStringLiteral("\u0085\r\x1b[2Jb.bin")
        << QStringLiteral("/srv/a\\u2028") + forged + QStringLiteral("\\u0085\\r\\x1b[2Jb.bin");
}

// A name that holds line breaks a text box knows (U+2029, U+2028, NEL) shows as one line, with
// the breaks as escapes: no part of it shows as a line of its own.
void TestFrmActivity::namesForgeNoLine() {
    QFETCH(bool, written);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QString status = QStringLiteral("Status: Transmitting error.");
    if (written) {
        WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogAll);
        ActivityLogEntry entry;
        entry.displayText = QStringLiteral("Start time: 14:02:00");
        entry.statusText = QStringLiteral("Transmitting error.");
        entry.operationFile = name;
        WriteActivityLog(entry);
    } else {
        writeLog(crlfLines({name, QStringLiteral("Flashed: 03/07/2026 2:05:09 PM"), status}));
    }

    open();
    QStringList blocks;
    for (QTextBlock block = viewer().txtLog->document()->begin(); block.isValid();
         block = block.next())
        blocks << block.text();
    QCOMPARE(blocks.size(), 3 + 3 + 1); // the entry, the end of the log, the empty last line
    QCOMPARE(blocks.at(0), shown);
    QVERIFY(blocks.at(1).startsWith(QLatin1String("Flashed: ")));
    QCOMPARE(blocks.at(2), status);
    for (const QString& block : blocks) {
        for (const QChar c : block)
            QVERIFY2(!VisibleText::isEscaped(c.unicode()), qPrintable(block));
    }
}

void TestFrmActivity::sizeLine_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1 byte") << 1 << "Log file size: 1KB.";
    QTest::newRow("1024 bytes") << 1024 << "Log file size: 1KB.";
    QTest::newRow("2048 bytes") << 2048 << "Log file size: 2KB.";
    // Sizes round up to whole kilobytes: 2049 / 1024 is just over 2 and shows as 3KB, while
    // exactly 2048 stays 2KB.
    QTest::newRow("2049 bytes") << 2049 << "Log file size: 3KB.";
    QTest::newRow("no thousands separator") << 1500 * 1024 << "Log file size: 1500KB.";
}

void TestFrmActivity::sizeLine() {
    QFETCH(int, bytes);
    QFETCH(QString, expected);
    writeLog(QByteArray(bytes, 'x'));
    open();
    // The last block is the empty one after the final line end, so the size line is the block
    // before it.
    const QTextBlock last = viewer().txtLog->document()->lastBlock().previous();
    QCOMPARE(last.text(), expected);
}

void TestFrmActivity::emptyLog_data() {
    QTest::addColumn<bool>("exists");
    // Nothing needs to be done for this row, since init() has already removed the file.
    QTest::newRow("missing") << false;
    QTest::newRow("empty") << true;
}

void TestFrmActivity::emptyLog() {
    QFETCH(bool, exists);
    if (exists)
        writeLog(QByteArray());
    open();
    // Compared as a whole: an empty log gets neither the end marker nor a size line.
    QCOMPARE(viewer().txtLog->toPlainText(), QStringLiteral("The Activity log is empty."));
    QVERIFY(!viewer().cmdFind->isEnabled());
    QVERIFY(!viewer().cmdFindNext->isEnabled());
    QVERIFY(!viewer().cmdClear->isEnabled());
}

// One step of a search: "find" (the Find dialog answered with the row's text), "next"
// (the Find Next button) or "f3" (F3 in the text).
void TestFrmActivity::step(const QString& action) {
    if (action == QLatin1String("find")) {
        // QFETCH reads from the row of the running test, so this helper works just in tests whose
        // data has the findText and matchCase columns.
        QFETCH(QString, findText);
        QFETCH(bool, matchCase);
        // Queued before the click, because the click does not return until the dialog has been
        // answered.
        answerFind(findText, matchCase, false);
        viewer().cmdFind->click();
    } else if (action == QLatin1String("next")) {
        viewer().cmdFindNext->click();
    } else {
        QTest::keyClick(viewer().txtLog, Qt::Key_F3);
    }
}

void TestFrmActivity::search_data() {
    QTest::addColumn<QString>("findText");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QString>("steps");
    // After each step: "line:column" of the selected match, "-" for "Not Found", "." when the
    // step did nothing.
    QTest::addColumn<QString>("outcomes");

    QTest::newRow("any case") << "status" << false << "find next next next"
                              << "3:0 7:0 7:15 -";
    QTest::newRow("match case") << "status" << true << "find next"
                                << "7:15 -";
    QTest::newRow("match case, capital") << "Status" << true << "find next next"
                                         << "3:0 7:0 -";
    QTest::newRow("Find starts again at the top") << "status" << true << "find next find"
                                                  << "7:15 - 7:15";
    QTest::newRow("F3 is Find Next") << "status" << false << "find f3 f3 f3"
                                     << "3:0 7:0 7:15 -";
    // A failed search disables Find Next, and F3 follows the same state, so no second message
    // appears.
    QTest::newRow("F3 after Not Found does nothing") << "xyzzy" << false << "find f3"
                                                     << "- .";
    QTest::newRow("F3 before any search does nothing") << "status" << false << "f3 f3"
                                                       << ". .";
    // The closing lines are searched like the log itself. In the marker, 23 equals signs and the 7
    // characters of "End of " put "Log" at column 30.
    QTest::newRow("end marker and size line") << "LOG" << false << "find next next"
                                              << "9:30 10:0 -";
    // "/home/tech/" is 11 characters long. The match shows that case folding covers the umlaut as
    // well as the ASCII letters.
    QTest::newRow("non-ASCII, any case") << QString::fromUtf8("GERÄTE") << false << "find next"
                                         << "5:11 -";
}

void TestFrmActivity::search() {
    QFETCH(QString, findText);
    QFETCH(QString, steps);
    QFETCH(QString, outcomes);
    writeLog(crlfLines(SearchLog));
    open();
    const QStringList actions = steps.split(QLatin1Char(' '));
    const QStringList expected = outcomes.split(QLatin1Char(' '));
    // Steps and outcomes are paired by index, so a row with unequal lists is rejected before the
    // loop reads past the shorter one.
    QCOMPARE(actions.size(), expected.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // The state before the step is kept because "." means unchanged, and because messages from
        // earlier steps in the row are still in the list.
        const qsizetype messages = dialogs.messages().size();
        const bool nextBefore = viewer().cmdFindNext->isEnabled();
        const QString before = selectionPlace(viewer().txtLog);
        step(actions.at(i));
        const QString& outcome = expected.at(i);
        // Names the failing step, for example "2 next". It is a named variable so that the
        // characters QVERIFY2 receives stay alive.
        const QByteArray where = (QString::number(i) + QLatin1Char(' ') + actions.at(i)).toUtf8();
        if (outcome == QLatin1String(".")) {
            QVERIFY2(dialogs.messages().size() == messages, where);
            QVERIFY2(viewer().cmdFindNext->isEnabled() == nextBefore, where);
            QVERIFY2(selectionPlace(viewer().txtLog) == before, where);
        } else if (outcome == QLatin1String("-")) {
            QVERIFY2(dialogs.messages().size() == messages + 1, where);
            const ScriptedDialogs::Call box = dialogs.messages().last();
            QCOMPARE(box.title, QStringLiteral("Not Found"));
            QCOMPARE(box.text, QStringLiteral("Cannot find \"") + findText + QStringLiteral("\"."));
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY2(!viewer().cmdFindNext->isEnabled(), where);
            // 0 means that there is no current match.
            QVERIFY2(viewer().LastFound == 0, where);
        } else {
            QVERIFY2(dialogs.messages().size() == messages, where);
            QCOMPARE(selectionPlace(viewer().txtLog), outcome);
            // Both sides are lowered because a search without Match Case may select text in
            // another case than was typed; the exact-case rows are pinned down by their positions.
            QCOMPARE(viewer().txtLog->textCursor().selectedText().toLower(), findText.toLower());
            // LastFound counts from 1, so a match at the very start of the text gives 1 and cannot
            // be confused with the 0 of a failed search.
            QCOMPARE(viewer().LastFound, viewer().txtLog->textCursor().selectionStart() + 1);
            QVERIFY2(viewer().cmdFindNext->isEnabled(), where);
        }
        QVERIFY2(viewer().cmdFind->isEnabled(), where);
    }
}

void TestFrmActivity::cancelledFindLeavesNoSearch() {
    writeLog(crlfLines(SearchLog));
    open();
    // A successful search comes first so that Find Next is enabled and the cancelled dialog has
    // something to switch off.
    answerFind(QStringLiteral("Status"), false, false);
    viewer().cmdFind->click();
    QVERIFY(viewer().cmdFindNext->isEnabled());

    answerFind(QStringLiteral("Flashed"), true, true);
    viewer().cmdFind->click();

    // Cancel empties the search text but still hands over the check box, so MatchCase becomes true
    // here. The empty text ends the search without a Not Found message.
    QCOMPARE(viewer().FindText, QString());
    QVERIFY(viewer().MatchCase);
    QVERIFY(!viewer().cmdFindNext->isEnabled());
    QVERIFY(dialogs.messages().isEmpty());
    QTest::keyClick(viewer().txtLog, Qt::Key_F3);
    QVERIFY(dialogs.messages().isEmpty());
}

void TestFrmActivity::f3WhereverTheFocusIs_data() {
    QTest::addColumn<QString>("focus"); // the control that holds the focus when F3 is pressed
    for (const char* name : {"txtLog", "cmdClose", "cmdFind", "cmdFindNext", "cmdClear"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestFrmActivity::f3WhereverTheFocusIs() {
    QFETCH(QString, focus);
    writeLog(crlfLines(SearchLog));
    open();
    answerFind(QStringLiteral("status"), false, false);
    viewer().cmdFind->click();
    QCOMPARE(selectionPlace(viewer().txtLog), QStringLiteral("3:0"));
    viewer().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&viewer()));

    auto* control = viewer().findChild<QWidget*>(focus);
    QVERIFY(control);
    control->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), control);
    QTest::keyClick(control, Qt::Key_F3);
    QCOMPARE(selectionPlace(viewer().txtLog), QStringLiteral("7:0"));
    QVERIFY(dialogs.messages().isEmpty());
}

// A screen reader names the log text and can read it through its text interface.
void TestFrmActivity::logTextIsNamed() {
    writeLog(crlfLines(SearchLog));
    open();
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(viewer().txtLog);
    QVERIFY(text);
    QCOMPARE(text->text(QAccessible::Name), QStringLiteral("Activity log"));
    QVERIFY(text->state().readOnly);
    QVERIFY(text->textInterface());
    QCOMPARE(text->textInterface()->text(0, SearchLog.first().size()), SearchLog.first());
}

void TestFrmActivity::findDialog_data() {
    QTest::addColumn<QString>("offered"); // the viewer's FindText when the dialog opens
    QTest::addColumn<QString>("typed");   // "<offered>": the offered text is kept
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("action"); // "find", "enter", "cancel", "escape"
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("findText"); // the viewer's FindText afterwards
    QTest::addColumn<bool>("matchCase");

    QTest::newRow("find") << ""
                          << "Status" << true << "find" << true << "Status" << true;
    QTest::newRow("enter") << ""
                           << "Status" << false << "enter" << true << "Status" << false;
    // The dialog stays open in this row, so the matchCase column is not used: the test then
    // expects the viewer's MatchCase to be still true.
    QTest::newRow("enter without text does nothing")
        << ""
        << "" << true << "enter" << false << "" << false;
    QTest::newRow("offered text kept")
        << "upload"
        << "<offered>" << false << "enter" << true << "upload" << false;
    QTest::newRow("offered text replaced")
        << "upload"
        << "Flashed" << false << "find" << true << "Flashed" << false;
    QTest::newRow("cancel empties the text") << "upload"
                                             << "Flashed" << true << "cancel" << true << "" << true;
    QTest::newRow("escape is cancel") << "upload"
                                      << "<offered>" << false << "escape" << true << "" << false;
}

void TestFrmActivity::findDialog() {
    QFETCH(QString, offered);
    QFETCH(QString, typed);
    QFETCH(bool, check);
    QFETCH(QString, action);
    QFETCH(bool, closed);
    QFETCH(QString, findText);
    QFETCH(bool, matchCase);
    viewer().FindText = offered;
    // Set to true to show two things: the dialog opens with its box unchecked regardless, and the
    // value is untouched while the dialog stays open.
    viewer().MatchCase = true;

    // Shown without exec(), so there is no modal loop and the clicks and keys below act directly.
    // MatchCase and FindText are set beforehand because the dialog takes its offered text from the
    // viewer.
    frmActivityFind find(&viewer());
    find.show();
    QCOMPARE(find.windowTitle(), QStringLiteral("Find"));
    QCOMPARE(find.txtFind->text(), offered);
    // The offered text is fully selected, so typing replaces it. With nothing offered both sides
    // are empty.
    QCOMPARE(find.txtFind->selectedText(), offered);
    QCOMPARE(find.cmdFind->isEnabled(), !offered.isEmpty());
    QVERIFY(!find.chkMatch->isChecked());

    if (typed != QLatin1String("<offered>"))
        find.txtFind->setText(typed);
    // The button follows the field as it changes, in both directions: replacing "upload" keeps it
    // enabled, and an empty text keeps it disabled.
    QCOMPARE(find.cmdFind->isEnabled(), !find.txtFind->text().isEmpty());
    find.chkMatch->setChecked(check);
    if (action == QLatin1String("find"))
        find.cmdFind->click();
    else if (action == QLatin1String("enter"))
        QTest::keyClick(find.txtFind, Qt::Key_Return);
    else if (action == QLatin1String("cancel"))
        find.cmdCancel->click();
    else
        QTest::keyClick(find.txtFind, Qt::Key_Escape);

    QCOMPARE(find.isVisible(), !closed);
    QCOMPARE(viewer().FindText, findText);
    // Closing stores the check box, by Cancel and Escape too; otherwise the true set above must
    // remain.
    QCOMPARE(viewer().MatchCase, closed ? matchCase : true);
}

void TestFrmActivity::clear_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("goneBefore"); // the file was deleted while the viewer was open
    QTest::newRow("yes") << QMessageBox::Yes << false;
    QTest::newRow("no") << QMessageBox::No << false;
    QTest::newRow("yes, file already gone") << QMessageBox::Yes << true;
}

void TestFrmActivity::clear() {
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, goneBefore);
    const QByteArray log = crlfLines(SearchLog);
    writeLog(log);
    open();
    // Starts a search so that Find Next is enabled, which lets the checks below show that clearing
    // leaves it alone.
    answerFind(QStringLiteral("status"), false, false);
    viewer().cmdFind->click();
    const QString shown = viewer().txtLog->toPlainText();
    // The viewer still shows the old text at this point; it is not told that the file has gone.
    if (goneBefore)
        QFile::remove(ActivityLog::logPath());
    // Must be in place before the click, since the question is answered during it.
    dialogs.buttonAnswers = {answer};

    viewer().cmdClear->click();

    QCOMPARE(dialogs.messages().size(), 1);
    const ScriptedDialogs::Call question = dialogs.messages().first();
    QCOMPARE(question.title, QStringLiteral("Clear Activity Log"));
    QCOMPARE(question.text, QStringLiteral("Are you sure you want to clear the activity log?"));
    QCOMPARE(question.icon, QMessageBox::Information);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so confirming without choosing keeps the log.
    QCOMPARE(question.defaultButton, QMessageBox::No);
    const bool cleared = answer == QMessageBox::Yes;
    QCOMPARE(viewer().txtLog->toPlainText(),
             cleared ? QStringLiteral("The Activity log is empty.") : shown);
    // The file remains just in the "no" row. When it was already gone, answering Yes still ends in
    // the normal cleared state without a further message.
    QCOMPARE(QFile::exists(ActivityLog::logPath()), !cleared && !goneBefore);
    QCOMPARE(viewer().cmdClear->isEnabled(), !cleared);
    // Clearing disables Clear alone. Find and Find Next keep their state even over the empty text,
    // until the log is loaded again.
    QVERIFY(viewer().cmdFind->isEnabled());
    QVERIFY(viewer().cmdFindNext->isEnabled());

    viewer().hide();
    open();
    // Reopening reads the file again, so what counts now is whether it exists, not what was shown
    // before.
    const bool empty = cleared || goneBefore;
    QCOMPARE(viewer().txtLog->toPlainText().startsWith(QLatin1String("The Activity log is empty.")),
             empty);
    QCOMPARE(viewer().cmdFind->isEnabled(), !empty);
    QCOMPARE(viewer().cmdClear->isEnabled(), !empty);
    // Holds in the "no" row too: loading the log ends the search even when the text has not
    // changed.
    QVERIFY(!viewer().cmdFindNext->isEnabled());
}

void TestFrmActivity::stateSurvivesReopening() {
    writeLog(crlfLines(SearchLog));
    open();
    answerFind(QStringLiteral("upload"), true, false);
    viewer().cmdFind->click();
    QVERIFY(viewer().cmdFindNext->isEnabled());

    // Closed by the window's own means: the search text stays and the Find dialog offers it.
    viewer().reject();
    open();
    QVERIFY(!viewer().cmdFindNext->isEnabled());
    QCOMPARE(viewer().FindText, QStringLiteral("upload"));
    QVERIFY(viewer().MatchCase);
    Offered offered;
    // The local can be passed by address because the click below returns after the dialog has
    // closed and the fields have been filled.
    answerFind(QStringLiteral("upload"), false, false, &offered);
    viewer().cmdFind->click();
    QVERIFY(offered.seen);
    QCOMPARE(offered.text, QStringLiteral("upload"));
    QCOMPARE(offered.selected, QStringLiteral("upload"));
    QVERIFY(offered.findEnabled);
    // MatchCase was true when the dialog opened, so the text is offered again but the check box is
    // not.
    QVERIFY(!offered.matchChecked);

    // Closed with the Close button: the search text is gone.
    viewer().cmdClose->click();
    QVERIFY(!viewer().isVisible());
    QCOMPARE(viewer().FindText, QString());
    open();
    // Cancelled, so the typed "x" starts no search. The reused fields still hold "upload" and
    // true, so stale values would fail the checks that follow.
    answerFind(QStringLiteral("x"), false, true, &offered);
    viewer().cmdFind->click();
    QCOMPARE(offered.text, QString());
    QVERIFY(!offered.findEnabled);
}

void TestFrmActivity::oneViewerPerMainWindow() {
    QCOMPARE(&activityViewer(mainWindow), &viewer());
    QCOMPARE(viewer().parentWidget(), mainWindow);
    QCOMPARE(viewer().windowTitle(), QStringLiteral("Activity Log"));
    QWidget other;
    // A second main window gets its own viewer, so search state is not shared between windows.
    QVERIFY(&activityViewer(&other) != &viewer());
}

void TestFrmActivity::viewLogCommand() {
    writeLog(crlfLines(SearchLog));
    mainWindow->show();
    bool modal = false;
    Qt::CursorShape during = Qt::ArrowCursor;
    QString text;
    // ShowActivityViewer() blocks until the viewer closes, so the state has to be sampled from
    // inside its modal loop. The results go into locals and are checked afterwards, since a failed
    // check in here would leave the lambda before the viewer is closed. Capturing by reference
    // works because the locals outlive the blocking call.
    QTimer::singleShot(0, [&] {
        modal = QApplication::activeModalWidget() == &viewer();
        during = mainWindow->cursor().shape();
        text = viewer().txtLog->toPlainText();
        // Ends the modal loop; without it the call below would not return.
        viewer().cmdClose->click();
    });

    ShowActivityViewer(mainWindow);

    QVERIFY(modal);
    QCOMPARE(during, Qt::WaitCursor);
    // open() is not used in this test, so the text shows that the command loads the log itself.
    QVERIFY(text.startsWith(SearchLog.first()));
    // The wait cursor lasts as long as the viewer is open, and the arrow is back once the call
    // returns.
    QCOMPARE(mainWindow->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!viewer().isVisible());
    // The window is shared by all the tests, so it is hidden again here.
    mainWindow->hide();
}

// Supplies main() with the QApplication that the widgets need. The moc output is included below it
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestFrmActivity)
#include "tst_frmactivity.moc"
