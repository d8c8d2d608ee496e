// SPDX-License-Identifier: MIT
#include "mainwindow/frmmain.h"

#include "about/aboutbox.h"
#include "about/versioninfo.h"
#include "activitylog/activitylog.h"
#include "activitylog/gui/frmactivity.h"
#include "engine/flashmessages.h"
#include "engine/imagecheck.h"
#include "engine/serialflash.h"
#include "imageinfo/binfileinfo.h"
#include "imageinfo/gui/frmfilecompare.h"
#include "imageinfo/gui/summarypanel.h"
#include "imageinfo/verification.h"
#include "mainwindow/frmchipselect.h"
#include "mainwindow/helpwindow.h"
#include "mainwindow/recentfiles.h"
#include "platform/apppaths.h"
#include "platform/gui/userdialogs.h"
#include "platform/portmap.h"
#include "platform/serialport.h"
#include "ports/frmcomportsetting.h"
#include "settings/desktopintegration.h"
#include "settings/gui/frmoptions.h"
#include "settings/gui/instancechannel.h"
#include "settings/gui/windowmenu.h"
#include "settings/settingsstore.h"
#include "widgets/percentbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Runs the main window: it chooses an image, lets the serial engine download (OperationMode 2) or
// upload (1) it, and keeps display, settings, recent files and log in step. RunOperation is the
// spine: port check, file choice, lockForRun, runEngine, finishRun. Execute works inside that call
// while engine signals, timers and clicks still arrive, so handlers share state through Running,
// Verifying, CancelRequested, CloseAfterRun and ShutDownDone. A close during a run is put off
// until finishRun. startUp settles the title, the single-instance rule and the port before a
// command-line image is programmed.
const QString CRLF = QStringLiteral("\r\n");
const QString FileFilter = QStringLiteral("Kestrova File (*.bin)");
const QString QuitCaption = QStringLiteral("&Quit");
const QString CancelCaption = QStringLiteral("&Cancel");
const QString& ProgrammingDone = FlashMessages::ProgrammingDoneText;
const QString BarName = QStringLiteral("PercentBar1");
const QString WaitingText = QStringLiteral("Waiting for response from Multiplexer...");
const QColor BarBackColor(0xFF, 0xFF, 0xFF);
const QColor BarForeColor(0x00, 0x00, 0x80);

#if defined(KESTROVA_OEM) && KESTROVA_OEM
const QString EditionTitle = QStringLiteral("Kestrova (OEM)");
#else
const QString EditionTitle = QStringLiteral("Kestrova");
#endif

// While another copy still holds the title, serving it is tried again this often.
constexpr int ServeTitleRetryMs = 1000;

// Holds the one title that ApplicationTitle reads and SetApplicationTitle replaces; returning a
// reference is what lets the setter assign to it.
QString& applicationTitleText() {
    static QString title = EditionTitle;
    return title;
}

// The text without its last character (the full stop of an engine message).
QString withoutLast(const QString& text) {
    // For an empty text the length is -1, which left() takes as the whole string, so the result is
    // empty too.
    return text.left(text.size() - 1);
}

} // namespace

QString ApplicationTitle() {
    return applicationTitleText();
}

void SetApplicationTitle(const QString& title) {
    applicationTitleText() = title;
}

// Appends the version to a title that contains "Pre" (case matters). "Kestrova Pre" with 1, 5 and
// 123 gives "Kestrova Pre1.05.23": the minor number is padded to two digits, and the revision
// keeps its last two digits without padding.
QString PreReleaseTitle(const QString& title, int major, int minor, int revision) {
    if (!title.contains(QLatin1String("Pre")))
        return title;
    return title + QString::number(major) + QLatin1Char('.') +
           QStringLiteral("%1").arg(minor, 2, 10, QLatin1Char('0')) + QLatin1Char('.') +
           QString::number(revision).right(2);
}

frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent)
    , SerialFlash1(new SerialFlash(this))
    , MSComm1(new SerialPortControl(this))
    , Instances(new InstanceChannel(this))
    , tmrServeTitle(new QTimer(this))
    , InstanceTimeLimitMs(InstanceChannel::DefaultTimeLimitMs) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(ApplicationTitle());
    buildControls();
    buildMenus();

    tmrTimeOut = new QTimer(this);
    tmrStatus = new QTimer(this);
    tmrFlashWindow = new QTimer(this);
    tmrTimeOut->setObjectName(QStringLiteral("tmrTimeOut"));
    tmrStatus->setObjectName(QStringLiteral("tmrStatus"));
    tmrFlashWindow->setObjectName(QStringLiteral("tmrFlashWindow"));
    // Needs the three timers created above. It sets their default intervals and starts none of
    // them.
    setTimings({});
    connect(tmrTimeOut, &QTimer::timeout, this, &frmMain::tmrTimeOut_Timer);
    connect(tmrStatus, &QTimer::timeout, this, &frmMain::tmrStatus_Timer);
    connect(tmrFlashWindow, &QTimer::timeout, this, &frmMain::tmrFlashWindow_Timer);

    SerialFlash1->setObjectName(QStringLiteral("SerialFlash1"));
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    MSComm1->setCommPort(1); // COM1 until start-up chooses the port
    connect(SerialFlash1, &SerialFlash::Message, this, &frmMain::SerialFlash1_Message);
    connect(SerialFlash1, &SerialFlash::Progress, this, &frmMain::SerialFlash1_Progress);
    connect(SerialFlash1, &SerialFlash::Timing, this, &frmMain::SerialFlash1_Timing);

    // Requests of a newer copy: close runs the window's ordinary close (refused while its
    // Close item is disabled) and is answered once the shut-down has run, activate brings the
    // window to the front.
    Instances->setWindow(this);
    Instances->setDeferredCloseHandler(
        [this](InstanceChannel::CloseAnswer answer) { closeForNewerCopy(std::move(answer)); });
    tmrServeTitle->setInterval(ServeTitleRetryMs);
    connect(tmrServeTitle, &QTimer::timeout, this, &frmMain::serveTitle);

    // A fixed-size window: no maximize button, no resizing.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // The size hint counts the controls and menus, so this must stay after buildControls and
    // buildMenus.
    setFixedSize(sizeHint());
}

frmMain::~frmMain() = default;

void frmMain::buildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    fraSummary = new SummaryPanel(central);
    // Tight frames keep the whole window on a 768-pixel-high screen at 200 % scaling.
    fraSummary->layout()->setContentsMargins(8, 2, 8, 4);
    fraSummary->layout()->setSpacing(2);

    auto* fraDisplay = new QGroupBox(central);
    fraDisplay->setObjectName(QStringLiteral("fraDisplay"));
    txtDisplay = new QPlainTextEdit(fraDisplay);
    txtDisplay->setObjectName(QStringLiteral("txtDisplay"));
    txtDisplay->setReadOnly(true);
    // Selectable with the mouse; no caret, as nothing can be typed there.
    txtDisplay->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Six lines show at a time; the rest scrolls.
    txtDisplay->setMinimumWidth(360);
    txtDisplay->setFixedHeight(txtDisplay->fontMetrics().lineSpacing() * 6 +
                               2 * txtDisplay->frameWidth() +
                               2 * static_cast<int>(txtDisplay->document()->documentMargin()));
    // Key presses in the display reach eventFilter first, where Shift+S can stop a download.
    txtDisplay->installEventFilter(this);
    auto* displayLayout = new QVBoxLayout(fraDisplay);
    displayLayout->setContentsMargins(4, 4, 4, 4);
    displayLayout->addWidget(txtDisplay);

    auto* fraStatus = new QGroupBox(QStringLiteral("Status:"), central);
    fraStatus->setObjectName(QStringLiteral("fraStatus"));
    lblStatus = new QLabel(QStringLiteral("Ready"), fraStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // Status texts come from the engine and from files' checks; plain text keeps Qt from reading
    // markup in them.
    lblStatus->setTextFormat(Qt::PlainText);
    lblTiming = new QLabel(fraStatus);
    lblTiming->setObjectName(QStringLiteral("lblTiming"));
    lblTiming->setTextFormat(Qt::PlainText);
    lblTiming->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PercentBar1 = new PercentBar(fraStatus);
    PercentBar1->setObjectName(BarName);
    PercentBar1->setMinimumHeight(20);
    auto* statusLine = new QHBoxLayout;
    statusLine->addWidget(lblStatus, 1);
    statusLine->addWidget(lblTiming);
    auto* statusLayout = new QVBoxLayout(fraStatus);
    statusLayout->setContentsMargins(8, 2, 8, 6);
    statusLayout->setSpacing(4);
    statusLayout->addLayout(statusLine);
    statusLayout->addWidget(PercentBar1);

    cmdDownload = new QPushButton(QStringLiteral("&Download"), central);
    cmdDownload->setObjectName(QStringLiteral("cmdDownload"));
    cmdDownload->setToolTip(QStringLiteral("Download to Multiplexer"));
    cmdUpload = new QPushButton(QStringLiteral("&Upload"), central);
    cmdUpload->setObjectName(QStringLiteral("cmdUpload"));
    cmdUpload->setToolTip(QStringLiteral("Upload from Multiplexer"));
    cmdQuit = new QPushButton(QuitCaption, central);
    cmdQuit->setObjectName(QStringLiteral("cmdQuit"));
    chkDebug = new QCheckBox(QStringLiteral("Debug"), central);
    chkDebug->setObjectName(QStringLiteral("chkDebug"));
    chkDebug->setVisible(false); // a developer switch, not an operator's control
    connect(cmdDownload, &QPushButton::clicked, this, &frmMain::cmdDownload_Click);
    connect(cmdUpload, &QPushButton::clicked, this, &frmMain::cmdUpload_Click);
    connect(cmdQuit, &QPushButton::clicked, this, &frmMain::cmdQuit_Click);
    // Ticked, the engine also writes the wire trace to standard error.
    connect(chkDebug, &QCheckBox::toggled, this,
            [this](bool on) { SerialFlash1->setDebugEnabled(on); });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdDownload);
    buttons->addWidget(cmdUpload);
    buttons->addStretch();
    buttons->addWidget(chkDebug);
    buttons->addWidget(cmdQuit);
    auto* left = new QVBoxLayout;
    left->addWidget(fraSummary);
    left->addWidget(fraDisplay, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(4);
    left->setSpacing(4);
    top->setSpacing(8);
    layout->addLayout(top, 1);
    layout->addWidget(fraStatus);
}

// The menu owns the action it creates, so callers need not keep or delete the pointer. The object
// name lets the item be found by name.
QAction* frmMain::addAction(QMenu* menu, const char* name, const char* caption) {
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

void frmMain::buildMenus() {
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    connect(addAction(mnuFile, "mnuFileDownload", "&Download"), &QAction::triggered, this,
            &frmMain::cmdDownload_Click);
    connect(addAction(mnuFile, "mnuFileUpload", "&Upload"), &QAction::triggered, this,
            &frmMain::cmdUpload_Click);
    connect(addAction(mnuFile, "mnuFileCompareFiles", "&Compare Files"), &QAction::triggered, this,
            &frmMain::mnuFileCompareFiles_Click);
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileLine1"));
    mnuFileCopy = addAction(mnuFile, "mnuFileCopy", "&Copy Software Info");
    mnuFileCopyToFolder = addAction(mnuFile, "mnuFileCopyToFolder", "Copy To &Folder...");
    // Both copy items stay disabled until ShowFileInfo has read an image successfully.
    mnuFileCopy->setEnabled(false);
    mnuFileCopyToFolder->setEnabled(false);
    connect(mnuFileCopy, &QAction::triggered, this, &frmMain::mnuFileCopy_Click);
    connect(mnuFileCopyToFolder, &QAction::triggered, this, &frmMain::mnuFileCopyToFolder_Click);
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileLine2"));
    // Creates every slot once, hidden and empty; LoadRecentFiles later only fills and shows them.
    // MRFCaptions grows along with the actions, so both share the index i, while object names,
    // captions and mnuFileMRF_Click count from 1.
    for (int i = 0; i < RecentFiles::Count; ++i) {
        mnuFileMRF[i] = mnuFile->addAction(QString());
        mnuFileMRF[i]->setObjectName(QStringLiteral("mnuFileMRF%1").arg(i + 1));
        mnuFileMRF[i]->setVisible(false);
        connect(mnuFileMRF[i], &QAction::triggered, this, [this, i] { mnuFileMRF_Click(i + 1); });
        MRFCaptions << QString();
    }
    mnuFileLine3 = mnuFile->addSeparator();
    mnuFileLine3->setObjectName(QStringLiteral("mnuFileLine3"));
    mnuFileLine3->setVisible(false);
    connect(addAction(mnuFile, "mnuFileExit", "E&xit"), &QAction::triggered, this,
            &frmMain::cmdQuit_Click);

    mnuTools = menuBar()->addMenu(QStringLiteral("&Tools"));
    mnuTools->setObjectName(QStringLiteral("mnuTools"));
    connect(addAction(mnuTools, "mnuToolCOMPortSetting", "&COM Port Settings"), &QAction::triggered,
            this, &frmMain::showCommPortSettings);
    connect(addAction(mnuTools, "mnuToolViewLog", "&View Log"), &QAction::triggered, this,
            [this] { ShowActivityViewer(this); });
    mnuTools->addSeparator()->setObjectName(QStringLiteral("mnuToolLine1"));
    connect(addAction(mnuTools, "mnuToolOptions", "&Options..."), &QAction::triggered, this,
            [this] { ShowOptionsDialog(this); });

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    QAction* help = addAction(mnuHelp, "mnuHelpKestrovaHelp", "&Kestrova Help");
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, &frmMain::mnuHelpKestrovaHelp_Click);
    mnuHelp->addSeparator()->setObjectName(QStringLiteral("mnuHelpSep1"));
    connect(addAction(mnuHelp, "mnuHelpAbout", "&About Kestrova"), &QAction::triggered, this,
            &frmMain::mnuHelpAbout_Click);
}

void frmMain::setTimings(const MainWindowTimings& timings) {
    tmrStatus->setInterval(timings.statusMs);
    tmrTimeOut->setInterval(timings.timeOutMs);
    tmrFlashWindow->setInterval(timings.flashWindowMs);
}

// The read-back of a verification goes here; Verification::Run removes the file when the run has
// ended.
QString frmMain::verifyFilePath() {
    return AppPaths::programFolder() + QStringLiteral("/Verify.tmp");
}

bool frmMain::debugTicked() const {
    return chkDebug->isChecked();
}

// ---------------------------------------------------------------------------------------
// Start-up and shut-down

bool frmMain::startUp(const QString& commandLineFile) {
    // startUp returns false when another copy keeps the title and this one should end. It returns
    // true both when the window is ready and when it was already closed during a command-line run.
    CommandLineFile = commandLineFile;
    // Has to come before the first ReadIni, as it says which settings file is used.
    AppPaths::setIniFilePath(AppPaths::programFolder() + QStringLiteral("/Kestrova.ini"));
    setTitle(ApplicationTitle());
    const QString title = PreReleaseTitle(ApplicationTitle(), VersionInfo::Major,
                                          VersionInfo::Minor, VersionInfo::Revision);
    if (title != ApplicationTitle()) {
        SetApplicationTitle(title);
        setTitle(title);
    }
    // Read before the rule is applied: an older copy that closes writes "No" here in its own
    // shutDown. The same value decides further down whether the default is still to be written.
    const QString programming = ReadIni(Settings::StatusSection, Settings::ProgrammingKey);
    if (!applySingleInstanceRule(programming))
        return false;
    ClearFileInfo();
    if (debugTicked()) {
        SetApplicationTitle(QStringLiteral("Kestrova-Debug"));
        setTitle(ApplicationTitle());
    }
    // Only now is the title final: serving it earlier would offer a later copy a name that this
    // window no longer has.
    serveTitle();
    refreshDesktop();
    if (ReadIni(Settings::OptionsSection, Settings::LogOptionKey).isEmpty())
        WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogOptionDefault);
    // Comes before showReadyText, whose text names the chosen port.
    SelectStartupPort();
    showReadyText();
    if (ReadIni(Settings::ComPortSection, Settings::BaudRateKey).isEmpty())
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, Settings::BaudRateDefault);
    if (programming.isEmpty())
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::ProgrammingDefault);
    hideBar();
    if (!CommandLineFile.isEmpty()) {
        // Shown first, because RunOperation returns only when the run is over and the operator has
        // to see its progress and dialogs. StartedByUser is still false, which makes
        // chooseDownloadFile take the command-line file.
        show();
        OperationMode = 2;
        RunOperation();
        // The window was closed during the run and has shut down, so the rest of the set-up is
        // skipped.
        if (ShutDownDone)
            return true;
    }
    for (int item : {SystemMenu::Restore, SystemMenu::Size, SystemMenu::Maximize})
        RemoveSystemMenuItem(this, item);
    LoadRecentFiles();
    return true;
}

// A copy already running under this title either gives way (it is idle: it is asked to close
// and runs its shut-down) or keeps running (it is programming: it comes to the front and this
// copy ends). A copy that refuses to close is busy whatever the settings file says, as its
// Close item is disabled only during a transfer. A copy that does not answer is left alone.
bool frmMain::applySingleInstanceRule(const QString& programming) {
    const QString title = ApplicationTitle();
    if (!Instances->isAnotherInstanceRunning(title))
        return true;
    // A copy that could be brought to the front makes this one end; when that fails, this copy
    // starts after all.
    if (programming == QLatin1String(Settings::Yes))
        return !Instances->ActivatePrevInstance(title, InstanceTimeLimitMs);
    // While the other copy is asked to close, this window carries a different title, such as
    // "NewKestrova", so that the two can be told apart. Title and caption are put back whatever
    // the outcome.
    SetApplicationTitle(QStringLiteral("New") + title);
    setTitle(ApplicationTitle());
    const InstanceChannel::CloseOutcome outcome =
        Instances->CloseWindowByTitle(title, InstanceTimeLimitMs);
    SetApplicationTitle(title);
    setTitle(title);
    if (outcome == InstanceChannel::CloseOutcome::Refused)
        return !Instances->ActivatePrevInstance(title, InstanceTimeLimitMs);
    // Reached when the other copy closed and also when it did not answer; in the second case
    // serveTitle keeps trying for the title.
    return true;
}

// Serves the application title so a later copy finds this one. While another copy still
// holds it (one that did not answer, or one that closes only when its run has ended), it is
// tried again until this copy gets it.
void frmMain::serveTitle() {
    // Listening alone is not enough: it must be under the current title, which SetApplicationTitle
    // can change.
    if (Instances->isListening() && Instances->title() == ApplicationTitle()) {
        tmrServeTitle->stop();
        return;
    }
    if (Instances->listen(ApplicationTitle()))
        tmrServeTitle->stop();
    else
        tmrServeTitle->start();
}

// A newer copy asks this one to close. Open dialogs go first, then the window closes as it
// would for the operator. A run that is still waiting for the unit is stopped and the window
// closes as soon as it has ended: that counts as closed, so the newer copy carries on, but it
// hears so only once the run's last writes (its log entry, the settings) and the shut-down are
// done. Only a transfer (the Close item disabled) refuses.
void frmMain::closeForNewerCopy(std::function<void(bool)> answer) {
    // Bounds the loop, so that dialogs which keep opening again cannot hold it forever.
    constexpr int MaxOpenDialogs = 16;
    for (int open = 0; open < MaxOpenDialogs; ++open) {
        // Closing one dialog can uncover another below it, so the active one is asked for anew
        // each time. The loop ends at the first dialog that refuses to close.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this || !modal->close())
            break;
    }
    // close() returns false when the event was ignored. ShutDownDone also counts as closed, for a
    // window whose shut-down has already run.
    if (close() || ShutDownDone) {
        answer(true);
        return;
    }
    // closeEvent has set this flag because a run is going on. The answer is kept and given by
    // shutDown, once finishRun has closed the window.
    if (CloseAfterRun) {
        PendingCloseAnswers.push_back(std::move(answer));
        return;
    }
    answer(false);
}

void frmMain::refreshDesktop() {
    const QString exe = AppPaths::appExePath();
    RefreshFileTypeRegistration(exe);
    RefreshDesktopShortcut(exe);
}

void frmMain::showReadyText() {
    bool ok = false;
    const QString baud = GetBaudRate(&ok);
    // With port 1 and a stored rate beginning with "1" this gives "Ready on COM1 (115200bps).".
    // Without a usable rate the status line stays as it is.
    if (ok)
        setStatus(QStringLiteral("Ready on COM") + QString::number(MSComm1->commPort()) +
                  QStringLiteral(" (") + baud + QStringLiteral("bps)."));
}

// A stored port wins and ends the search, even when it is unusable: "0" or "abc" leaves the
// control on the port it had. With nothing stored, the ports are tried in order and the first that
// opens is stored.
void frmMain::SelectStartupPort() {
    const QString stored = ReadIni(Settings::ComPortSection, Settings::ComKey);
    if (!stored.isEmpty()) {
        bool ok = false;
        const double number = stored.trimmed().toDouble(&ok);
        // The fraction is cut off, so "16.9" selects 16, while 17 and above are ignored.
        if (ok && number >= 1 && number < 17)
            MSComm1->setCommPort(static_cast<int>(number));
        return;
    }
    const PortMap::SystemPortsSnapshot snapshot; // the machine's ports listed once
    for (int port = PortMap::FirstPort; port <= PortMap::LastPort; ++port) {
        MSComm1->setCommPort(port);
        // Opening is the test for a usable port; it is closed at once so that the engine can have
        // it later. When no port opens, nothing is stored and the next start searches again.
        if (MSComm1->setPortOpen(true)) {
            MSComm1->setPortOpen(false);
            WriteIni(Settings::ComPortSection, Settings::ComKey, QString::number(port));
            return;
        }
    }
}

// Only the first character of the stored value counts: "0" gives 57600, "1" gives 115200, and "2"
// to "9" give "0" with ok still true. An empty value or another first character sets ok to false
// and returns an empty string. `ok` must not be null.
QString frmMain::GetBaudRate(bool* ok) {
    const QString stored = ReadIni(Settings::ComPortSection, Settings::BaudRateKey);
    // The blank stands in for the first character of an empty value and fails the digit test, so
    // at(0) is never called on an empty string.
    const QChar first = stored.isEmpty() ? QChar(u' ') : stored.at(0);
    *ok = first >= u'0' && first <= u'9';
    if (!*ok)
        return {};
    if (first == u'0')
        return QStringLiteral("57600");
    if (first == u'1')
        return QStringLiteral("115200");
    return QStringLiteral("0");
}

// A disabled Close item stops the close event before it gets here.
void frmMain::closeEvent(QCloseEvent* event) {
    if (Running) {
        // The engine is still running inside RunOperation below us: ask it to stop and close
        // once it has returned, so nothing it still uses goes away under it.
        CloseAfterRun = true;
        SerialFlash1->Execute(SerialFlash::CancelRequest);
        // The window disappears at once for the operator, while the run unwinds behind it.
        // finishRun then calls close() again, and that second close event reaches shutDown.
        hide();
        event->ignore();
        return;
    }
    shutDown();
    event->accept();
    // The program ends with its window, whatever closed it. A window that was hidden while
    // its run ended (closed during the run) would not end it by closing.
    QCoreApplication::quit();
}

void frmMain::shutDown() {
    // Set first: RunOperation tests it after each dialog, and a call still waiting there has to
    // stop instead of starting a run in a closed window.
    ShutDownDone = true;
    if (MSComm1->portOpen())
        MSComm1->setPortOpen(false);
    tmrStatus->stop();
    tmrTimeOut->stop();
    tmrFlashWindow->stop();
    tmrServeTitle->stop();
    // Tells the next copy that no transfer is running; applySingleInstanceRule reads this value
    // before it asks anything.
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::No);
    if (HelpWindow)
        HelpWindow->close();
    // A newer copy may take the title at once.
    Instances->withdraw();
    std::vector<std::function<void(bool)>> answers;
    // The list is emptied before the first call, so each answer is given once even if a callback
    // leads back here. The answers come after the settings are written and the title is withdrawn,
    // because the newer copy goes on as soon as it hears.
    answers.swap(PendingCloseAnswers);
    for (const auto& answer : answers)
        answer(true);
}

// The leading :: picks the free function; the bare name would find this method instead.
void frmMain::SetCloseItemEnabled(bool enabled) {
    ::SetCloseItemEnabled(this, enabled);
}

bool frmMain::closeItemEnabled() const {
    return IsCloseItemEnabled(this);
}

// Acts on the menu-bar entries and leaves the state of the single items alone, so the copy items
// are still disabled or enabled as before when the menus come back.
void frmMain::SetMenusEnabled(bool enabled) {
    mnuFile->menuAction()->setEnabled(enabled);
    mnuTools->menuAction()->setEnabled(enabled);
    mnuHelp->menuAction()->setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------
// Commands

void frmMain::cmdDownload_Click() {
    // Marks the run as the operator's, so that chooseDownloadFile does not take the command-line
    // file again.
    StartedByUser = true;
    OperationMode = 2;
    RunOperation();
}

void frmMain::cmdUpload_Click() {
    StartedByUser = true;
    // Mode 1 reads from the unit into a file; mode 2 programs a file into the unit.
    OperationMode = 1;
    RunOperation();
}

void frmMain::cmdQuit_Click() {
    // The caption is the button's state: lockForRun sets "Cancel" for a run and finishRun puts
    // "Quit" back. The first click during a run only asks the engine to stop; as the caption is
    // "Quit" again from then on, a second click closes the window, which closeEvent puts off until
    // the run ends.
    if (cmdQuit->text() != QuitCaption) {
        cmdQuit->setText(QuitCaption);
        SerialFlash1->Execute(SerialFlash::CancelRequest);
        // Keeps runEngine from offering a verification, even if the download still ended with
        // success.
        CancelRequested = true;
        return;
    }
    close();
}

void frmMain::mnuFileCompareFiles_Click() {
    frmFileCompare dialog(this);
    dialog.exec();
}

void frmMain::mnuFileCopy_Click() {
    // OperationFile is the file of the last run that was started; a file dialog that was cancelled
    // does not change it.
    fraSummary->copySoftwareInfo(OperationFile);
}

void frmMain::mnuFileCopyToFolder_Click() {
    fraSummary->copyToFolder(this, OperationFile);
}

void frmMain::mnuHelpKestrovaHelp_Click() {
    const QString path = Help::FilePath();
    if (path.isEmpty()) {
        UserDialogs::current().message(this, QMessageBox::Critical, ApplicationTitle(),
                                       QStringLiteral("The Kestrova help file does not exist.    "),
                                       QMessageBox::Ok);
        return;
    }
    // One help window is reused for every call, and the page is loaded again each time.
    if (!HelpWindow)
        HelpWindow = new frmHelp(this);
    HelpWindow->load(path);
    // show() would leave a minimized window minimized, so that case needs showNormal().
    if (HelpWindow->isMinimized())
        HelpWindow->showNormal();
    else
        HelpWindow->show();
    HelpWindow->raise();
    HelpWindow->activateWindow();
}

// The edition's about box follows the caption, as the OEM edition's title says "OEM".
void frmMain::mnuHelpAbout_Click() {
    if (windowTitle().contains(QLatin1String("OEM"))) {
        frmAboutOEM box(this);
        box.exec();
    } else {
        frmAbout box(this);
        box.exec();
    }
}

// ---------------------------------------------------------------------------------------
// Operation driver

// Each step before the run may show a dialog, and the window may be closed while it is open
// (by a newer copy too): the run then ends there, before anything more is touched.
void frmMain::RunOperation() {
    // The engine lets events through while it runs, so buttons, menus and the single-instance
    // channel can lead back here; a second run must not start inside the first.
    if (Running || ShutDownDone)
        return;
    checkPort();
    if (ShutDownDone)
        return;
    setTitle(ApplicationTitle());
    QString file;
    if (OperationMode != 1) {
        file = chooseDownloadFile();
        if (ShutDownDone)
            return;
        if (file.isEmpty())
            return endWithoutRun();
        if (!acceptDownloadFile(file))
            return;
    } else {
        showChipSelect();
        // The chip dialog writes 0 for a cancelled choice, so 0 blocks ends the operation before a
        // file is asked for.
        if (ShutDownDone || UploadBlockCount == 0)
            return;
        file = chooseUploadFile();
        if (ShutDownDone)
            return;
        if (file.isEmpty())
            return endWithoutRun();
        // The panel would otherwise keep describing an earlier image during the upload. It is
        // filled again when the engine reports success.
        ClearFileInfo();
    }
    // Stored only once the file is accepted, because the messages, the log and the copy commands
    // all use it from here on.
    OperationFile = file;
    lockForRun(file);
    // Returns when the transfer and any verification have ended. finishRun undoes what lockForRun
    // did, so the two must stay paired.
    runEngine();
    finishRun();
}

// Opens the port as a trial and reports what went wrong. It does not stop the operation: after a
// port error the operator may pick another port in the settings dialog, and RunOperation goes on
// with whatever port is then set. Errors that are neither port errors nor at least ErrOther are
// passed over without a message.
void frmMain::checkPort() {
    UserDialogs& dialogs = UserDialogs::current();
    if (!MSComm1->setPortOpen(true)) {
        const int number = MSComm1->errorNumber();
        if (SerialPortControl::isPortError(number)) {
            MSComm1->setPortOpen(false);
            dialogs.message(this, QMessageBox::Warning, QStringLiteral("CommPort Error"),
                            QStringLiteral("COM") + QString::number(MSComm1->commPort()) +
                                QStringLiteral(" is not available. ") + MSComm1->errorText() +
                                CRLF + QStringLiteral("Please try to select another CommPort."),
                            QMessageBox::Ok);
            // The window may have been closed while the message was open, so no further dialog is
            // shown.
            if (ShutDownDone)
                return;
            setDisplay(QString());
            appendDisplay(QStringLiteral("CommPort is not available.") + CRLF);
            showCommPortSettings();
        } else if (number >= SerialPortControl::ErrOther) {
            dialogs.message(this, QMessageBox::Warning, QStringLiteral("Error"),
                            MSComm1->errorText() + CRLF, QMessageBox::Ok);
        }
    }
    // The trial must not keep the port occupied: lockForRun gives the engine only the port's
    // number.
    if (MSComm1->portOpen())
        MSComm1->setPortOpen(false);
    MSComm1->clearError();
}

QString frmMain::chooseDownloadFile() {
    // The command-line file serves only the run that startUp begins; a run the operator starts
    // goes on to the choices below.
    if (!CommandLineFile.isEmpty() && !StartedByUser)
        return GetLongPath(CommandLineFile);
    // The path is taken from MRFCaptions and not from the menu text, in which each "&" is doubled.
    // An index outside the list gives an empty caption.
    if (OpenFromRecent && RecentIndex >= 1 && RecentIndex <= RecentFiles::Count)
        return RecentFiles::pathOfCaption(MRFCaptions.value(RecentIndex - 1));
    return UserDialogs::current().openFile(this, QStringLiteral("Open Kestrova File"),
                                           ReadIni(Settings::PathSection, Settings::LastPathKey),
                                           FileFilter, {});
}

// Applies three checks in order: the engine's refusal, the file format, and reading the image
// information. The first one that fails puts its reason in the status line and the display, and
// the run does not start.
bool frmMain::acceptDownloadFile(const QString& file) {
    // The engine's own refusal, before anything here opens the file (a FIFO would block).
    const QString refusal = ImageCheck::downloadRefusal(file);
    if (!refusal.isEmpty()) {
        setStatus(refusal);
        setDisplay(refusal + CRLF);
        return false;
    }
    const std::optional<QString> format = CheckFileFormat(file);
    // No value and an empty text both count as no objection; only an actual text refuses the file.
    if (format && !format->isEmpty()) {
        setStatus(*format);
        setDisplay(*format);
        return false;
    }
    // Besides checking the file, this fills the summary panel, from which writeActivityLog later
    // takes its values.
    if (!ShowFileInfo(file)) {
        const QString text = QStringLiteral("File is not supported.");
        setStatus(text);
        setDisplay(text + CRLF);
        return false;
    }
    return true;
}

void frmMain::showCommPortSettings() {
    // The text goes in as the present status and comes back as the dialog leaves it, so an
    // unchanged text keeps the status line.
    QString text = lblStatus->text();
    ShowComPortSettings(this, *MSComm1, &text);
    setStatus(text);
}

// Collects the entry from the labels as they stand, so it must run after the final status is set
// and before another run clears them. The timing label may be hidden by then, but it keeps its
// text.
void frmMain::writeActivityLog() {
    ActivityLogEntry entry;
    entry.displayText = DisplayText;
    entry.statusText = lblStatus->text();
    entry.timingText = lblTiming->text();
    entry.checksum = fraSummary->lblChecksum->text();
    entry.version = fraSummary->lblVersion->text();
    entry.dateStamp = fraSummary->lblDateStamp->text();
    entry.language = fraSummary->lblLanguage->text();
    entry.operationFile = OperationFile;
    entry.operationMode = OperationMode;
    entry.verifying = Verifying;
    entry.verifyResult = VerifyResult;
    WriteActivityLog(entry);
}

// The dialog writes into UploadBlockCount directly; RunOperation reads it right after this call.
void frmMain::showChipSelect() {
    frmChipSelect dialog(UploadBlockCount, this);
    dialog.exec();
}

QString frmMain::chooseUploadFile() {
    return UserDialogs::current().saveFile(this, QStringLiteral("Save As Kestrova File"),
                                           ReadIni(Settings::PathSection, Settings::LastPathKey),
                                           FileFilter, {});
}

void frmMain::endWithoutRun() {
    SetMenusEnabled(true);
    StartedByUser = false;
}

void frmMain::lockForRun(const QString& file) {
    // Set before anything else, so that a close from here on is put off by closeEvent.
    Running = true;
    setDisplay(QString());
    WriteIni(Settings::PathSection, Settings::LastPathKey, GetFolder(file));
    TitleSaved = false;
    // The recent-file choice has been used; left set, the next Download would take the same file
    // without asking.
    OpenFromRecent = false;
    cmdDownload->setEnabled(false);
    cmdUpload->setEnabled(false);
    SetMenusEnabled(false);
    VerifyResult.clear();
    Verifying = false;
    // From now on cmdQuit_Click treats the button as Cancel.
    cmdQuit->setText(CancelCaption);
    cmdQuit->setFocus();
    // finishRun shows LastMessage as the reason of a run that never got going, so a text of the
    // previous run must not remain.
    LastMessage.clear();
    setStatus(WaitingText);
    tmrStatus->start();
    tmrTimeOut->start();
    // The bar stays invisible while waiting for the unit; the Progress signal with block 0 gives
    // it its colours back.
    hideBar();
    PercentBar1->setValue(0);
    SerialFlash1->setFileName(file);
    SerialFlash1->setCommPort(static_cast<quint8>(MSComm1->commPort()));
    bool ok = false;
    const QString baud = GetBaudRate(&ok);
    // Without a usable stored rate the engine keeps the rate it already has.
    if (ok)
        SerialFlash1->setBaudRate(baud);
}

void frmMain::runEngine() {
    if (OperationMode == 1) {
        SerialFlash1->setUploadBlock(UploadBlockCount);
        SerialFlash1->Execute(SerialFlash::Upload);
        return;
    }
    SerialFlash1->Execute(SerialFlash::Download);
    // A verification is offered only after a successful download, with the option set to "1", and
    // neither after a cancel nor when the window is about to close.
    if (SerialFlash1->outcome() == FlashOutcome::Success &&
        ReadIni(Settings::OptionsSection, Settings::VerifyKey) == QLatin1String("1") &&
        !CancelRequested && !CloseAfterRun)
        verifyProgramming();
}

void frmMain::verifyProgramming() {
    const auto answer = UserDialogs::current().message(
        this, QMessageBox::Information, QStringLiteral("Verification"),
        QStringLiteral("Do you want to verify the last programming?\t"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Switches SerialFlash1_Message to its verifying branch, so the read-back's messages do not
    // replace the title and text of the programming.
    Verifying = true;
    VerifyReadFailure.clear();
    // The download disabled the button at its block 0; the read-back may be cancelled, so it is
    // enabled again.
    cmdQuit->setEnabled(true);
    setStatus(QStringLiteral("Waiting..."));
    appendDisplay(QStringLiteral(" ") + CRLF);
    appendDisplay(Verification::PowerCycleText + CRLF);
    // Comes back when the read-back and the comparison are over; the lambda runs between the two.
    // The engine's file name now points to the temporary file, and lockForRun sets it anew for the
    // next run.
    const Verification::Result result = Verification::verifyProgramming(
        *SerialFlash1, OperationFile, verifyFilePath(), [this] { showComparing(); });

    if (result.readBack == FlashOutcome::Cancelled) {
        VerifyResult = Verification::CanceledText;
        appendDisplay(VerifyResult + CRLF);
    } else if (result.compared) {
        VerifyResult = result.text;
        appendDisplay(VerifyResult + CRLF);
    } else if (!VerifyReadFailure.isEmpty()) {
        // The read-back failed: say why, as the engine's own lines are not shown while
        // verifying. Nothing was compared, so there is no result.
        appendDisplay(VerifyReadFailure + CRLF);
    }

    // Title and status go back to the outcome of the programming, whatever the verification found;
    // its result stands in the display and goes to the log through VerifyResult.
    setTitle(ApplicationTitle() + QStringLiteral(" - ") + withoutLast(ProgrammingDone));
    setStatus(ProgrammingDone);
    setBar(QStringLiteral("100%"), 100);
}

void frmMain::showComparing() {
    setStatus(FlashMessages::PleaseWaitText);
    setBar(QStringLiteral("Please wait..."), 100);
}

void frmMain::finishRun() {
    // A run that ended before the unit answered (the file or the port failed the engine's
    // own checks) would leave the status line waiting: show the engine's reason instead.
    if (lblStatus->text() == WaitingText && !LastMessage.isEmpty())
        setStatus(LastMessage);
    QApplication::beep();
    // Only a download disables the Close item, so only a download has to give it back.
    if (OperationMode == 2)
        SetCloseItemEnabled(true);
    cmdDownload->setEnabled(true);
    cmdUpload->setEnabled(true);
    cmdQuit->setText(QuitCaption);
    cmdQuit->setEnabled(true);
    SetMenusEnabled(true);
    StartedByUser = false;
    CancelRequested = false;
    tmrStatus->stop();
    // The blink timer may have stopped while the label was hidden.
    lblStatus->show();
    lblTiming->hide();
    tmrTimeOut->stop();
    if (TitleSaved) {
        // The run ended in the background: its outcome replaces the progress in the title.
        setWindowTitle(SavedTitle);
        TitleSaved = false;
    }
    // Asks for attention again at every tick until the window is active; the timer then stops
    // itself.
    tmrFlashWindow->start();
    if (!isActiveWindow())
        askForAttention(); // at once, not only at the timer's first tick
    // showOutcomeMessage put this text in the status line. A window that is about to close asks
    // nothing more.
    if (lblStatus->text().contains(QLatin1String("Transmitting error")) && !CloseAfterRun)
        UserDialogs::current().message(
            this, QMessageBox::Warning, QStringLiteral("Transmitting Error"),
            QStringLiteral("There is a communication error.        ") + CRLF +
                QStringLiteral("Check the serial cable and try again."),
            QMessageBox::Ok);
    // Comes after the status has been settled above, since the entry copies the labels;
    // AddRecentFile also reads the status line to recognise a cancelled upload.
    writeActivityLog();
    AddRecentFile(OperationFile);
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::No);
    // Cleared last, so no new run can start while the warning above is open, but before close():
    // closeEvent would otherwise put the close off again and shutDown would never run.
    Running = false;
    if (CloseAfterRun)
        close();
}

// ---------------------------------------------------------------------------------------
// Engine event display

void frmMain::SerialFlash1_Message(const QString& Message) {
    if (Message == FlashMessages::TimeoutText) {
        tmrStatus->stop();
        lblStatus->show();
        setStatus(Message);
        // An Upload that timed out left nothing to remove: the engine writes into a file of its
        // own and drops it, so the operator's file of that name (an earlier backup) stays.
        setTitle(ApplicationTitle() + QStringLiteral(" - Timeout"));
    }
    // While verifying, the engine's lines are not copied to the display. The latest text that does
    // not report success is kept, and verifyProgramming shows it when nothing could be compared.
    if (Verifying) {
        if (Message.contains(QLatin1String("Getting ready")))
            appendDisplay(QStringLiteral("Verifying...Please wait.") + CRLF);
        if (!Message.contains(QLatin1String("successfully")) && !Message.trimmed().isEmpty())
            VerifyReadFailure = Message;
        txtDisplay->moveCursor(QTextCursor::End);
        return;
    }
    if (Message.contains(QLatin1String("Getting ready"))) {
        tmrStatus->stop();
        lblStatus->show();
        setStatus(Message);
        const QString action = OperationMode == 1 ? QStringLiteral(" - Uploading ")
                                                  : QStringLiteral(" - Programming ");
        // For an upload to C:\a.bin under the plain title the caption becomes "Kestrova -
        // Uploading a.bin...".
        setTitle(ApplicationTitle() + action + GetFileName(OperationFile) + QStringLiteral("..."));
    }
    if (Message.contains(QLatin1String("Please wait"))) {
        setStatus(Message);
        setBar(QStringLiteral("Please wait..."), 100);
    }
    if (Message.contains(QLatin1String("successfully"))) {
        // An upload has no image to describe until it succeeds; a download's information was read
        // before the run.
        if (OperationMode == 1)
            ShowFileInfo(OperationFile);
        setTitle(ApplicationTitle() + QStringLiteral(" - ") + withoutLast(Message));
        setStatus(Message);
        setBar(BarName, 100);
    }
    showOutcomeMessage(Message);
    // Blank lines are left out, so finishRun finds the last text that says something.
    if (!Message.trimmed().isEmpty())
        LastMessage = Message;
    appendDisplay(Message + CRLF);
}

// Takes the messages that end a run without success; others pass unchanged. "Transmitting error."
// gives the title "Kestrova - Transmitting error" and keeps its full stop in the status line,
// where finishRun looks for it.
void frmMain::showOutcomeMessage(const QString& Message) {
    if (!Message.contains(QLatin1String("Transmitting")) &&
        !Message.contains(QLatin1String("canceled.")) &&
        !Message.contains(QLatin1String("The software")))
        return;
    setTitle(ApplicationTitle() + QStringLiteral(" - ") + withoutLast(Message));
    setStatus(Message);
    hideBar();
}

// Block 0 announces a transfer and prepares the window; higher numbers report its progress.
void frmMain::SerialFlash1_Progress(qint16 Block, qint16 TotalBlock) {
    if (Block != 0) {
        // Guards the division; with no total the last percentage stays. Block 45 of 180 gives 4500
        // / 180 = 25. The product is computed as int, so it does not overflow qint16.
        if (TotalBlock > 0)
            ProgressPercent = Block * 100 / TotalBlock;
        PercentBar1->setValue(ProgressPercent);
        QString action = QStringLiteral("Sending block ");
        if (OperationMode == 1)
            action = QStringLiteral("Reading block ");
        else if (Verifying)
            action = QStringLiteral("Verifying block ");
        setStatus(action + QString::number(Block) + QStringLiteral(" of ") +
                  QString::number(TotalBlock) + QStringLiteral(" blocks"));
        return;
    }
    TitleSaved = false;
    // A copy started from now on reads this and, instead of asking this one to close, brings it to
    // the front.
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::Yes);
    PercentBar1->setForeColor(BarForeColor);
    PercentBar1->setCaption(BarName);
    PercentBar1->setBackColor(BarBackColor);
    PercentBar1->setValue(0);
    if (OperationMode == 2) {
        SetCloseItemEnabled(false);
        // During the programming itself neither Close nor the button can interrupt; during the
        // read-back of a verification the button stays usable.
        if (!Verifying)
            cmdQuit->setEnabled(false);
    }
}

void frmMain::SerialFlash1_Timing(const QString& Timing) {
    if (lblTiming->isHidden())
        lblTiming->show();
    lblTiming->setText(Timing);
}

void frmMain::tmrStatus_Timer() {
    // Alternates the label on each tick; the flag remembers that it is hidden. Whoever stops the
    // timer must show the label, or it could stay invisible.
    if (StatusBlinkOff) {
        StatusBlinkOff = false;
        lblStatus->show();
    } else {
        StatusBlinkOff = true;
        lblStatus->hide();
    }
}

void frmMain::tmrTimeOut_Timer() {
    if (!isActiveWindow()) {
        // SavedTitle always holds the title the program set last; from here on the title
        // shows the progress until the operator comes back.
        TitleSaved = true;
        const QString timing = lblTiming->text();
        // Until the timing text says "Elapsed", the title takes up to two characters of it from
        // position 9; afterwards it shows the percentage, such as "Kestrova - 25%". setWindowTitle
        // is used directly because setTitle would overwrite SavedTitle.
        if (!timing.contains(QLatin1String("Elapsed")))
            setWindowTitle(ApplicationTitle() + QStringLiteral(" - ") + timing.mid(9, 2).trimmed());
        else
            setWindowTitle(ApplicationTitle() + QStringLiteral(" - ") +
                           QString::number(ProgressPercent) + QStringLiteral("%"));
    } else if (TitleSaved) {
        setWindowTitle(SavedTitle);
        TitleSaved = false;
    }
}

void frmMain::tmrFlashWindow_Timer() {
    if (!isActiveWindow())
        askForAttention();
    else
        tmrFlashWindow->stop();
}

void frmMain::askForAttention() {
    QApplication::alert(this);
}

void frmMain::changeEvent(QEvent* event) {
    // The operator came back after the run ended: the progress title gives way to the title
    // the program set last (its outcome).
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && TitleSaved) {
        // Restores the title as soon as the window is active, without waiting for the next tick of
        // tmrTimeOut.
        setWindowTitle(SavedTitle);
        TitleSaved = false;
    }
    QMainWindow::changeEvent(event);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtDisplay && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift+S in the display cancels a download while the status line counts blocks, a time
        // when the Cancel button is disabled. Shift must be the only modifier. The key press still
        // goes on to the base class.
        if (key->key() == Qt::Key_S && key->modifiers() == Qt::ShiftModifier &&
            OperationMode == 2 && lblStatus->text().contains(QLatin1String("block")))
            SerialFlash1->Execute(SerialFlash::CancelRequest);
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Display helpers

void frmMain::setTitle(const QString& title) {
    // Remembers the title, so that a progress title set by tmrTimeOut_Timer can be replaced by it
    // later.
    SavedTitle = title;
    setWindowTitle(title);
}

void frmMain::setDisplay(const QString& text) {
    // DisplayText keeps the CRLF line ends for the log and for appending; only the copy for the
    // text box gets plain line feeds.
    DisplayText = text;
    QString shown = text;
    shown.replace(CRLF, QStringLiteral("\n"));
    txtDisplay->setPlainText(shown);
    // Replacing the text loses the scroll position, so the view is moved to the newest line.
    txtDisplay->moveCursor(QTextCursor::End);
}

void frmMain::appendDisplay(const QString& text) {
    setDisplay(DisplayText + text);
}

void frmMain::setStatus(const QString& text) {
    lblStatus->setText(text);
}

void frmMain::hideBar() {
    // Painting bar and background in the window's colour hides the bar but keeps its place, so the
    // fixed-size window does not shift.
    const QColor face = palette().color(QPalette::Window);
    PercentBar1->setForeColor(face);
    PercentBar1->setBackColor(face);
}

void frmMain::setBar(const QString& caption, int value) {
    PercentBar1->setCaption(caption);
    PercentBar1->setValue(value);
}

// ---------------------------------------------------------------------------------------
// Summary panel and recent files

bool frmMain::ShowFileInfo(const QString& path) {
    // On failure the panel and both menu items keep their state.
    if (!fraSummary->ShowFileInfo(path, debugTicked()))
        return false;
    mnuFileCopy->setEnabled(true);
    mnuFileCopyToFolder->setEnabled(true);
    return true;
}

void frmMain::ClearFileInfo() {
    // The copy items are not disabled here; on an empty panel their commands do nothing.
    fraSummary->ClearFileInfo();
}

void frmMain::LoadRecentFiles() {
    const QStringList paths = RecentFiles::load();
    bool any = false;
    for (int i = 0; i < RecentFiles::Count; ++i) {
        // value() gives an empty string beyond the end of the list, so unused slots are emptied
        // and hidden.
        const QString path = paths.value(i);
        if (path.isEmpty()) {
            MRFCaptions[i].clear();
            mnuFileMRF[i]->setText(QString());
            mnuFileMRF[i]->setVisible(false);
            continue;
        }
        // Kept with the path unchanged, because pathOfCaption has to get the real path back. The
        // menu text is built separately: "R&D.bin" goes in as "R&&D.bin" and is shown as
        // "R&D.bin".
        MRFCaptions[i] = RecentFiles::caption(i + 1, path);
        // An "&" in the path would be taken as a shortcut marker: show it as itself.
        QString shown = path;
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        mnuFileMRF[i]->setText(RecentFiles::caption(i + 1, shown));
        mnuFileMRF[i]->setVisible(true);
        any = true;
    }
    mnuFileLine3->setVisible(any);
}

void frmMain::AddRecentFile(const QString& path) {
    if (path.isEmpty())
        return;
    // A cancelled upload is not listed; it is recognised by the status line, so this must run
    // before that text changes.
    if (lblStatus->text().contains(QLatin1String("canceled.")) && OperationMode == 1)
        return;
    // Starts from the stored list, stores the result and then rebuilds the menu from it, so menu
    // and settings agree.
    RecentFiles::store(RecentFiles::added(RecentFiles::load(), path, RecentFiles::fileExists));
    LoadRecentFiles();
}

void frmMain::mnuFileMRF_Click(int index) {
    if (index < 1 || index > RecentFiles::Count)
        return;
    StartedByUser = true;
    OperationMode = 2;
    // Together with RecentIndex this makes chooseDownloadFile take the path of this slot without a
    // file dialog.
    OpenFromRecent = true;
    RecentIndex = index;
    const QString file = RecentFiles::pathOfCaption(MRFCaptions.value(index - 1));
    if (RecentFiles::fileExists(file)) {
        RunOperation();
        return;
    }
    // No run follows to clear the flag, and the next Download would otherwise go for the missing
    // file again.
    OpenFromRecent = false;
    AddRecentFile(file);
    UserDialogs::current().message(
        this, QMessageBox::Critical, QStringLiteral("File Not Found"),
        QStringLiteral("\"") + file + QStringLiteral("\" could not be found.") + CRLF +
            QStringLiteral(
                "Check the spelling of the file, and verify that the file location is correct."),
        QMessageBox::Ok);
}
