#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

class PercentBar;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class SerialFlash;
class SerialPortControl;
class SummaryPanel;

// Intervals of the main window's timers. Tests shorten them.
struct MainWindowTimings {
    int statusMs = 800;      // blink of the status line while waiting for the unit
    int timeOutMs = 100;     // progress in the window title while in the background
    int flashWindowMs = 300; // taskbar alert after a run until the operator comes back
};

// The process-wide application title ("Kestrova"); message boxes without a title of their
// own and the main window's caption use it.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The main window: the Download / Upload / Verify flow, the display of a running operation,
// the summary panel, the recent-file list and the menus.
//
// The flash engine runs inside RunOperation and keeps the event loop going while it waits,
// so the engine's events, the timers and the Cancel button are handled while it runs. Both
// operation buttons and the three menus stay disabled for the whole run.
class frmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up steps this window performs: caption, cleared summary panel, default
    // settings, the serial port, the ready text, and the Download of `commandLineFile` when
    // it is not empty; then the recent-file menu.
    void startUp(const QString& commandLineFile = {});

    void setTimings(const MainWindowTimings& timings);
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

    // One complete run for OperationMode (1 Upload, 2 Download).
    void RunOperation();

    bool ShowFileInfo(const QString& path);
    void ClearFileInfo();
    void LoadRecentFiles();
    void AddRecentFile(const QString& path);
    void SetMenusEnabled(bool enabled);
    // While the Close item is disabled the window refuses to close.
    void SetCloseItemEnabled(bool enabled);
    bool closeItemEnabled() const { return closeEnabled; }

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
    // True between the locking and the unlocking of the window.
    bool isRunning() const { return Running; }

protected:
    // The COM Port Settings dialog; also shown when the port cannot be opened, so the user
    // can choose another port.
    virtual void showCommPortSettings();
    // The end of every run that reached the engine: the activity log entry.
    virtual void writeActivityLog();
    // The chip size question before an Upload; sets UploadBlockCount.
    virtual void showChipSelect();

    void closeEvent(QCloseEvent* event) override;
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
    void runEngine();
    void verifyProgramming();
    void compareReadBack();
    void finishRun();
    void endWithoutRun();

    // Engine events.
    void SerialFlash1_Message(const QString& Message);
    void SerialFlash1_Progress(qint16 Block, qint16 TotalBlock);
    void SerialFlash1_Timing(const QString& Timing);
    void tmrStatus_Timer();
    void tmrTimeOut_Timer();
    void tmrFlashWindow_Timer();
    void showOutcomeMessage(const QString& Message);

    void SelectStartupPort();
    void shutDown();
    void setTitle(const QString& title);
    void appendDisplay(const QString& text);
    void setDisplay(const QString& text);
    void setStatus(const QString& text);
    void hideBar();
    void setBar(const QString& caption, int value);
    bool debugTicked() const;

    SerialFlash* SerialFlash1;
    SerialPortControl* MSComm1;
    SummaryPanel* fraSummary;
    QPlainTextEdit* txtDisplay;
    QLabel* lblStatus;
    QLabel* lblTiming;
    PercentBar* PercentBar1;
    QPushButton* cmdDownload;
    QPushButton* cmdUpload;
    QPushButton* cmdQuit;
    QCheckBox* chkDebug;
    QTimer* tmrTimeOut;
    QTimer* tmrStatus;
    QTimer* tmrFlashWindow;

    QMenu* mnuFile;
    QMenu* mnuTools;
    QMenu* mnuHelp;
    QAction* mnuFileCopy;
    QAction* mnuFileCopyToFolder;
    QAction* mnuFileMRF[4];
    QStringList MRFCaptions;
    QAction* mnuFileLine3;

    QString CommandLineFile;
    QString DisplayText;
    QString LastMessage; // the engine's last line of the run, blank lines aside
    int ProgressPercent = 0;
    bool StatusBlinkOff = false;
    QString SavedTitle;
    bool TitleSaved = false;
    bool VerifyCanceled = false;
    bool VerifyReadDone = false;
    QString VerifyReadFailure;
    bool closeEnabled = true;
    bool Running = false;
    bool CloseAfterRun = false;
};
