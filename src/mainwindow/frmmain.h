// SPDX-License-Identifier: MIT
#pragma once

#include "runner/progressestimate.h"
#include "runner/runstatus.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BackgroundTitle;
class BenchLink;
class DesktopNotifier;
class InstanceChannel;
class InstanceGuard;
class PercentBar;
class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class RecentFilesMenu;
class SerialFlash;
class SerialPortControl;
class StatusLabel;
class SummaryPanel;
class UnitRun;
class WindowRecord;
class frmHelp;
struct UnitResult;

// Intervals of the main window's timers. Tests shorten them.
struct MainWindowTimings {
    int statusMs = 800;      // blink of the status line while waiting for the unit
    int timeOutMs = 100;     // progress in the window title while in the background
    int flashWindowMs = 300; // taskbar alert after a run until the operator comes back
};

// The process-wide application title ("Kestrova", in the OEM edition "Kestrova (OEM)");
// message boxes without a title of their own and the main window's caption use it.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// A pre-release build's title: a title containing "Pre" (letter case counts) gets the version
// appended as major "." minor in two digits "." the last two digits of the revision, for
// example "Kestrova Pre" with 2.8 revision 103 becomes "Kestrova Pre2.08.03". Any other title
// is returned as it is.
QString PreReleaseTitle(const QString& title, int major, int minor, int revision);

// The main window: the Download / Upload / Verify flow, the display of a running operation,
// the summary panel, the recent-file list and the menus.
//
// A run is one unit's run (UnitRun), as in every other front end: RunOperation takes the steps
// before it (port check, file, chip size, checks), starts it and returns; everything after
// (the engine's events, the verification question, the read-back, the message boxes, the log
// entry) comes from the event loop, which is never nested for a run. Both operation buttons
// and the three menus stay disabled for the whole run.
class frmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The program's start-up: caption and title, the single-instance rule, the desktop
    // integration refresh, default settings, the serial port, the ready text, the Download of
    // `commandLineFile` when it is not empty, the fixed-size window and the recent-file menu.
    // Returns false when this copy must end at once because a running copy that is busy
    // programming was brought to the front; the window is then left as it was built and
    // nothing has been written to the settings file. The command-line Download runs from the
    // event loop: the steps after it (the fixed-size window, the recent-file menu) follow once
    // it has ended.
    bool startUp(const QString& commandLineFile = {});

    // How long a request to another running copy may take before it counts as unanswered.
    void setInstanceTimeLimit(int milliseconds);
    InstanceChannel* instanceChannel() const;

    void setTimings(const MainWindowTimings& timings);
    // The clock (monotonic milliseconds) the time left and the speed are measured by; tests
    // give their own.
    void setEstimateClock(std::function<qint64()> clock) { EstimateNow = std::move(clock); }

    // The Program Several Units window: listed at the end of the Tools menu; while it runs,
    // Download and Upload (and the COM port probe of COM Port Settings) are unavailable, and
    // closing waits for its units or is refused during a programming transfer. Not owned.
    void attachBench(BenchLink* bench);

    SerialFlash* serialFlash() const { return SerialFlash1; }
    SerialPortControl* commPort() const { return MSComm1; }

    // Commands.
    void cmdDownload_Click();
    void cmdUpload_Click();
    void cmdQuit_Click();
    void mnuFileMRF_Click(int index);
    void mnuFileCompareFiles_Click();
    void mnuFileCopy_Click();
    void mnuFileCopyToFolder_Click();
    void mnuHelpKestrovaHelp_Click();
    void mnuHelpAbout_Click();

    // The help window once the help command has opened it (it may be closed since), else
    // nullptr.
    frmHelp* helpWindow() const { return HelpWindow; }

    // One complete run for OperationMode (1 Upload, 2 Download): the steps before the run, then
    // the run is started and goes on from the event loop (isRunning() until it has ended).
    void RunOperation();

    bool ShowFileInfo(const QString& path);
    void ClearFileInfo();
    void LoadRecentFiles();
    void AddRecentFile(const QString& path);
    void SetMenusEnabled(bool enabled);
    // While the Close item is disabled the window refuses to close.
    void SetCloseItemEnabled(bool enabled);
    bool closeItemEnabled() const;

    // The engine's baud rate text for the stored BaudRate: "0" gives "57600", "1" "115200",
    // another digit "0". No value (false in *ok) when the first character is not a digit.
    static QString GetBaudRate(bool* ok);

    // Driver state; the activity log reads it together with the labels and the display.
    int OperationMode = 0;
    QString OperationFile;
    bool StartedByUser = false;
    bool OpenFromRecent = false;
    int RecentIndex = 0;
    qint16 UploadBlockCount = 0;
    bool CancelRequested = false;
    bool Verifying = false;
    QString VerifyResult;

    // The display's text, with CR LF line ends as appended.
    QString displayText() const { return DisplayText; }
    // The path of the verification file.
    static QString verifyFilePath();
    // True from the locking of the window to the run's last step.
    bool isRunning() const { return Running; }
    // True once the shut-down has run. From then on the window touches neither the unit, nor
    // the settings file, nor the log, and the program ends with it.
    bool hasShutDown() const { return ShutDownDone; }
    // The window is being closed because a newer copy of the program asked it to.
    bool isClosingForNewerCopy() const { return ClosingForNewerCopy; }

Q_SIGNALS:
    // A run has taken its last step (isRunning() is false from here on).
    void runEnded();

protected:
    // The COM Port Settings dialog; also shown when the port cannot be opened, so the user
    // can choose another port.
    virtual void showCommPortSettings();
    // The end of every run that reached the engine: the activity log entry.
    virtual void writeActivityLog();
    // The chip size question before an Upload; sets UploadBlockCount.
    virtual void showChipSelect();

    // Asks the desktop to draw the operator's attention to the window (it flashes its
    // taskbar entry); after a run that ended in the background.
    virtual void askForAttention();
    // Tells the desktop (a notification, through the session bus where one runs) that a run
    // ended while the window was in the background; a failure is critical.
    virtual void notifyDesktop(const QString& summary, const QString& body, bool critical);
    // The run's progress on the launcher or taskbar entry, where the desktop shows it.
    virtual void showLauncherProgress(double fraction, bool visible);

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    QAction* addAction(QMenu* menu, const char* name, const char* caption);

    // Steps of RunOperation.
    void checkPort();
    QString chooseDownloadFile();
    bool acceptDownloadFile(const QString& file);
    QString chooseUploadFile();
    void lockForRun(const QString& file);
    void offerVerification();
    void answerVerification(bool verify);
    void showComparing();
    void runFinished(const UnitResult& result);
    void concludeVerification();
    void finishRun(const UnitResult& result);
    void endRun();
    void endWithoutRun();
    void finishStartUp();

    // Engine events.
    void SerialFlash1_Message(const QString& Message);
    void SerialFlash1_Progress(qint16 Block, qint16 TotalBlock);
    void SerialFlash1_Timing(const QString& Timing);
    void tmrStatus_Timer();
    // Shows what the run status says changed.
    void showStatus(RunStatus::Effects effects);
    // The driver state the run status reads before each event.
    void followDriverState();

    void SelectStartupPort();
    void closeForNewerCopy(std::function<void(bool)> answer);
    void refreshDesktop();
    void showReadyText();
    void shutDown();
    void setTitle(const QString& title);
    void appendDisplay(const QString& text);
    void setDisplay(const QString& text);
    void setStatus(const QString& text);
    void hideBar();
    void fitToContents();
    void fixStatusLine();
    // The time left and the speed, as the bar's tooltip and accessible description.
    void showProgressEstimate(const QString& text);
    bool debugTicked() const;

    // The window's unit, on MSComm1's port, with its engine.
    UnitRun* Run;
    SerialFlash* SerialFlash1;
    SerialPortControl* MSComm1;
    SummaryPanel* fraSummary;
    QPlainTextEdit* txtDisplay;
    StatusLabel* lblStatus;
    StatusLabel* lblTiming;
    PercentBar* PercentBar1;
    QPushButton* cmdDownload;
    QPushButton* cmdUpload;
    QPushButton* cmdQuit;
    QCheckBox* chkDebug;
    QTimer* tmrStatus;
    InstanceGuard* Guard;
    BackgroundTitle* Title;
    frmHelp* HelpWindow = nullptr;
    BenchLink* Bench = nullptr;
    // The production record of the window's runs.
    WindowRecord* Record;

    QMenu* mnuFile;
    QMenu* mnuTools;
    QMenu* mnuHelp;
    QAction* mnuFileCopy;
    QAction* mnuFileCopyToFolder;
    RecentFilesMenu* Recent;

    QString CommandLineFile;
    QString DisplayText;
    // What the run shows, read from the engine's events (the run's log entry is the unit's).
    RunStatus Status;
    bool StatusBlinkOff = false;
    bool StatusLineFixed = false;
    // The time left and the speed of the transfer, and the clock it is measured by.
    ProgressEstimate Estimate;
    QElapsedTimer EstimateClock;
    std::function<qint64()> EstimateNow;
    // The desktop's notifications and launcher progress, once a run has needed them.
    std::unique_ptr<DesktopNotifier> Notifier;
    // Why the verification of this run did not succeed (differences, a read-back that broke
    // off); empty when it succeeded, was cancelled or was not made.
    QString VerifyFailure;
    // The message box at the end of a run, while it shows.
    QPointer<QDialog> EndMessage;
    bool Running = false;
    bool CloseAfterRun = false;
    bool ShutDownDone = false;
    bool ClosingForNewerCopy = false;
    // Start-up waits for the end of its command-line run.
    bool StartUpPending = false;
};
