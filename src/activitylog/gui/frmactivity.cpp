// SPDX-License-Identifier: MIT
#include "activitylog/gui/frmactivity.h"

#include "activitylog/activitylog.h"
#include "activitylog/gui/frmactivityfind.h"
#include "platform/gui/userdialogs.h"
#include "platform/visibletext.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// Shows the activity log in a modal window, searches it and deletes it. Every showing starts in
// loadLog, which fixes the path, resets the buttons and then either shows the empty text or reads
// the file anew. The Find dialog leaves its result in FindText and MatchCase; FindInLog reads them
// and records LastFound, from which Find Next goes on. Positions refer to the text held by txtLog,
// not to bytes of the file. Clear deletes the path that loadLog stored, so loadLog has to run
// first.
const QString LineEnd = QStringLiteral("\r\n");

// The lines of the log's text, without their line ends. The writer escapes every character
// that would break a line or act as a control; one that is there all the same (a log written
// by hand, or by an older version) is shown as that escape too, so no text of the file can
// show as a line of its own. Backslashes stay as they are: the escapes already written show
// as written.
QStringList logLines(const QByteArray& log) {
    QList<QByteArray> lines = log.split('\n');
    if (log.endsWith('\n'))
        lines.removeLast();
    QStringList text;
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        text += VisibleText::escaped(QString::fromUtf8(line), VisibleText::LineBreaks::Escaped,
                                     VisibleText::Backslashes::Kept);
    }
    return text;
}

} // namespace

frmActivity::frmActivity(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmActivity"));
    setWindowTitle(QStringLiteral("Activity Log"));
    setModal(true);
    buildControls();
    connect(cmdClose, &QPushButton::clicked, this, &frmActivity::cmdClose_Click);
    connect(cmdFind, &QPushButton::clicked, this, &frmActivity::cmdFind_Click);
    connect(cmdFindNext, &QPushButton::clicked, this, &frmActivity::cmdFindNext_Click);
    connect(cmdClear, &QPushButton::clicked, this, &frmActivity::cmdClear_Click);
}

void frmActivity::buildControls() {
    txtLog = new QPlainTextEdit(this);
    txtLog->setObjectName(QStringLiteral("txtLog"));
    txtLog->setAccessibleName(QStringLiteral("Activity log"));
    txtLog->setReadOnly(true);
    // Read-only, but with a caret: the keyboard can move through the text and select it.
    txtLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtLog->setMinimumSize(560, 320);

    auto makeButton = [this](const char* name, const char* caption) {
        auto* button = new QPushButton(QString::fromUtf8(caption), this);
        button->setObjectName(QString::fromUtf8(name));
        button->setAutoDefault(false);
        return button;
    };
    cmdClose = makeButton("cmdClose", "&Close");
    cmdFind = makeButton("cmdFind", "&Find");
    cmdFindNext = makeButton("cmdFindNext", "Find &Next [F3]");
    cmdFindNext->setEnabled(false);
    cmdClear = makeButton("cmdClear", "C&lear");

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {cmdClose, cmdFind, cmdFindNext, cmdClear})
        buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(txtLog, 1);
    layout->addLayout(buttons);
    setTabOrder(txtLog, cmdClose);
    setTabOrder(cmdClose, cmdFind);
    setTabOrder(cmdFind, cmdFindNext);
    setTabOrder(cmdFindNext, cmdClear);
}

QString frmActivity::endMarker() {
    // 23 signs, the ten characters of the text and 22 signs make a line of 55.
    return QString(23, QLatin1Char('=')) + QStringLiteral("End of Log") +
           QString(22, QLatin1Char('='));
}

QString frmActivity::sizeLine(qint64 size) {
    // Adding 1023 before the division rounds up: 1 and 1024 bytes give 1, 1025 bytes give 2, and 0
    // stays 0.
    const qint64 kilobytes = (size + 1023) / 1024;
    return QStringLiteral("Log file size: ") + QString::number(kilobytes) + QStringLiteral("KB.");
}

QString frmActivity::shownText(const QByteArray& log, qint64 size) {
    QString text;
    for (const QString& line : logLines(log))
        text += line + LineEnd;
    // These closing lines become part of the text in txtLog, so a search can match them too.
    text += QStringLiteral(" ") + LineEnd;
    text += endMarker() + LineEnd;
    text += sizeLine(size) + LineEnd;
    return text;
}

void frmActivity::loadLog() {
    m_logPath = ActivityLog::logPath();
    // The viewer object is reused, so the buttons may still be as the last showing left them. Find
    // Next stays off until a search has run, even if FindText was kept.
    cmdFind->setEnabled(true);
    cmdFindNext->setEnabled(false);
    cmdClear->setEnabled(true);
    const QFileInfo file(m_logPath);
    // A missing log, a directory of that name and a file of zero bytes are treated alike: there is
    // nothing to search or clear.
    if (!file.isFile() || file.size() == 0) {
        showEmpty();
        cmdFind->setEnabled(false);
        cmdClear->setEnabled(false);
        return;
    }
    LoadActivityLog();
}

int frmActivity::showModally() {
    loadLog();
    centreOnScreen();
    return exec();
}

void frmActivity::centreOnScreen() {
    QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen)
        return;
    // The size must be settled before it is measured. On an area 1920 wide starting at 0, a box
    // 700 wide is then moved to x = 610.
    adjustSize();
    const QRect area = screen->availableGeometry();
    const QSize box = frameGeometry().size();
    move(area.left() + (area.width() - box.width()) / 2,
         area.top() + (area.height() - box.height()) / 2);
}

void frmActivity::showEmpty() {
    txtLog->setPlainText(QLatin1String(ActivityLog::NoEntriesText));
}

void frmActivity::LoadActivityLog() {
    QFile file(m_logPath);
    QByteArray log;
    // A read error shows what could be read.
    if (file.open(QIODevice::ReadOnly))
        log = file.readAll();
    // Asked of the file rather than of the bytes read, so the size line does not shrink when a
    // read falls short.
    const qint64 size = file.size();
    file.close();
    txtLog->setPlainText(shownText(log, size));
    // Entries are appended to the log, so the end holds the newest ones.
    txtLog->moveCursor(QTextCursor::End);
    txtLog->ensureCursorVisible();
}

void frmActivity::FindInLog(int start) {
    // Cancel in the Find dialog empties FindText, so a cancelled search stops here without a
    // message.
    if (FindText.isEmpty()) {
        cmdFindNext->setEnabled(false);
        return;
    }
    cmdFind->setEnabled(false);
    cmdFindNext->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The widget's own text is searched because it counts a line break as one character, as the
    // cursor does; the CR LF of shownText would shift every later position.
    const QString text = txtLog->toPlainText();
    const Qt::CaseSensitivity cs = MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // start counts from 1, the index from 0, and a start below 1 means the beginning. After a
    // match at index 4, LastFound is 5 and Find Next passes 6, so the search resumes at index 5
    // and also finds overlapping matches.
    const qsizetype from = qMax(start, 1) - 1;
    const qsizetype found = from < text.size() ? text.indexOf(FindText, from, cs) : -1;
    cmdFind->setEnabled(true);
    cmdFindNext->setEnabled(true);
    LastFound = found < 0 ? 0 : int(found) + 1;
    // Restored before the message box can open, which would otherwise appear under the wait
    // pointer.
    QApplication::restoreOverrideCursor();
    if (found < 0) {
        UserDialogs::current().message(
            this, QMessageBox::Information, QStringLiteral("Not Found"),
            QStringLiteral("Cannot find \"") + FindText + QStringLiteral("\"."), QMessageBox::Ok);
        // The search does not wrap round. After a miss, only Find, which starts at the top, can
        // search again.
        cmdFindNext->setEnabled(false);
        return;
    }
    selectMatch(int(found), int(FindText.size()));
}

void frmActivity::selectMatch(int position, int length) {
    // With the focus in the text, the next F3 reaches the event filter.
    txtLog->setFocus();
    QTextCursor cursor = txtLog->textCursor();
    // The first call puts caret and anchor at the start of the match; the second moves only the
    // caret, which makes the selection.
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    txtLog->setTextCursor(cursor);
    txtLog->ensureCursorVisible();
}

void frmActivity::cmdClose_Click() {
    FindText.clear();
    close();
}

void frmActivity::cmdFind_Click() {
    frmActivityFind find(this);
    // The result of exec is not needed, since FindText tells a cancelled dialog from an accepted
    // one.
    find.exec();
    FindInLog(1);
}

void frmActivity::cmdFindNext_Click() {
    FindInLog(LastFound + 1);
}

void frmActivity::cmdClear_Click() {
    // No is the default button, so a hasty Enter keeps the log.
    const QMessageBox::StandardButton answer = UserDialogs::current().message(
        this, QMessageBox::Information, QStringLiteral("Clear Activity Log"),
        QStringLiteral("Are you sure you want to clear the activity log?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    txtLog->clear();
    // A log that is already gone changes nothing: the viewer shows the empty text either way.
    QFile::remove(m_logPath);
    cmdClear->setEnabled(false);
    showEmpty();
}

void frmActivity::keyPressEvent(QKeyEvent* event) {
    // The text and the buttons leave F3 to the window, so it is Find Next wherever the focus
    // is.
    if (event->key() == Qt::Key_F3 && event->modifiers() == Qt::NoModifier) {
        if (cmdFindNext->isEnabled())
            cmdFindNext_Click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

frmActivity& activityViewer(QWidget* mainWindow) {
    Q_ASSERT(mainWindow);
    // The null name matches by type alone. The main window, as parent, owns the viewer and deletes
    // it.
    auto* viewer = mainWindow->findChild<frmActivity*>(QString(), Qt::FindDirectChildrenOnly);
    if (!viewer)
        viewer = new frmActivity(mainWindow);
    return *viewer;
}

void ShowActivityViewer(QWidget* mainWindow) {
    mainWindow->setCursor(Qt::WaitCursor);
    // Returns only when the viewer has closed, so the pointer is reset after that.
    activityViewer(mainWindow).showModally();
    mainWindow->unsetCursor();
}
