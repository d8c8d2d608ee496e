// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

// The activity log viewer: the whole log as read-only text, followed by a blank line, an end
// marker and the file size; searching it with the Find dialog, Find Next and F3; deleting it.
// The object lives as long as the main window (see activityViewer), so the search text and
// the Match Case choice survive closing and reopening the viewer.
class frmActivity : public QDialog {
    Q_OBJECT

public:
    explicit frmActivity(QWidget* parent = nullptr);

    QPlainTextEdit* txtLog;
    QPushButton* cmdClose;
    QPushButton* cmdFind;
    QPushButton* cmdFindNext;
    QPushButton* cmdClear;

    // The text to search for and whether the search is case-sensitive; the Find dialog sets
    // both. cmdClose empties FindText, closing the window by other means keeps it.
    QString FindText;
    bool MatchCase = false;
    // 1-based position of the last match in the shown text, 0 when the last search failed.
    int LastFound = 0;

    // Puts the controls back in their opening state and loads the log (or the empty text).
    void loadLog();
    // loadLog(), then shows the viewer modally until it is closed.
    int showModally();

    // What the viewer shows for a log holding `log` (`size` bytes on disk), lines ended by
    // CR LF: every line of the log, a blank line, the end marker and the size line.
    static QString shownText(const QByteArray& log, qint64 size);
    static QString endMarker();
    // "Log file size: " + the size in KB rounded up + "KB."
    static QString sizeLine(qint64 size);

public Q_SLOTS:
    void cmdClose_Click();
    void cmdFind_Click();
    void cmdFindNext_Click();
    void cmdClear_Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void showEmpty();
    void LoadActivityLog();
    void FindInLog(int start);
    void selectMatch(int position, int length);
    void centreOnScreen();

    QString m_logPath;
};

// The program's one viewer: a child of `mainWindow`, made on first use and kept for the main
// window's life. `mainWindow` must not be null.
frmActivity& activityViewer(QWidget* mainWindow);

// Tools > View Log: the main window shows the hourglass pointer while the viewer is shown
// modally, then the pointer goes back to normal.
void ShowActivityViewer(QWidget* mainWindow);
