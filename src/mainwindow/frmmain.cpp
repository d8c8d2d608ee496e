// SPDX-License-Identifier: MIT
#include "mainwindow/frmmain.h"

#include "about/aboutbox.h"
#include "about/versioninfo.h"
#include "activitylog/activitylog.h"
#include "activitylog/gui/frmactivity.h"
#include "engine/flashmessages.h"
#include "engine/serialflash.h"
#include "imageinfo/binfileinfo.h"
#include "imageinfo/gui/frmfilecompare.h"
#include "imageinfo/gui/summarypanel.h"
#include "imageinfo/verification.h"
#include "mainwindow/backgroundtitle.h"
#include "mainwindow/benchlink.h"
#include "mainwindow/frmchipselect.h"
#include "mainwindow/helpwindow.h"
#include "mainwindow/instanceguard.h"
#include "mainwindow/recentfiles.h"
#include "mainwindow/recentfilesmenu.h"
#include "mainwindow/startupportprobe.h"
#include "mainwindow/statuslabel.h"
#include "mainwindow/windowrecord.h"
#include "platform/apppaths.h"
#include "platform/gui/desktopnotifier.h"
#include "platform/gui/userdialogs.h"
#include "platform/portmap.h"
#include "platform/serialport.h"
#include "ports/frmcomportsetting.h"
#include "runner/downloadcheck.h"
#include "runner/runrecord.h"
#include "runner/unitrun.h"
#include "settings/desktopintegration.h"
#include "settings/gui/frmoptions.h"
#include "settings/gui/instancechannel.h"
#include "settings/gui/windowmenu.h"
#include "settings/settingsstore.h"
#include "widgets/percentbar.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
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

const QString CRLF = QStringLiteral("\r\n");
const QString FileFilter = QStringLiteral("Kestrova File (*.bin)");
const QString QuitCaption = QStringLiteral("&Quit");
const QString CancelCaption = QStringLiteral("&Cancel");
const QString& ProgrammingDone = FlashMessages::ProgrammingDoneText;
const QString BarName = QStringLiteral("PercentBar1");

#if defined(KESTROVA_OEM) && KESTROVA_OEM
const QString EditionTitle = QStringLiteral("Kestrova (OEM)");
#else
const QString EditionTitle = QStringLiteral("Kestrova");
#endif

// Holds the one title that ApplicationTitle reads and SetApplicationTitle replaces; returning a
// reference is what lets the setter assign to it.
QString& applicationTitleText() {
    static QString title = EditionTitle;
    return title;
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
    , Run(new UnitRun(UnitPort(), RunPlan(), this))
    , SerialFlash1(&Run->engine())
    , MSComm1(new SerialPortControl(this))
    , Guard(new InstanceGuard(this))
    , Record(new WindowRecord(QStringLiteral("kestrova"), this)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(ApplicationTitle());
    buildControls();
    buildMenus();

    tmrStatus = new QTimer(this);
    tmrStatus->setObjectName(QStringLiteral("tmrStatus"));
    Title = new BackgroundTitle(
        this, [] { return ApplicationTitle(); },
        [this] {
            return BackgroundTitle::Progress{Status.timingIsElapsed(), Status.timingText(),
                                             Status.percent()};
        },
        [this] { askForAttention(); });
    setTimings({});
    connect(tmrStatus, &QTimer::timeout, this, &frmMain::tmrStatus_Timer);
    EstimateClock.start();
    EstimateNow = [this] { return EstimateClock.elapsed(); };

    SerialFlash1->setObjectName(QStringLiteral("SerialFlash1"));
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    MSComm1->setCommPort(1); // COM1 until start-up chooses the port
    connect(SerialFlash1, &SerialFlash::Message, this, &frmMain::SerialFlash1_Message);
    connect(SerialFlash1, &SerialFlash::Progress, this, &frmMain::SerialFlash1_Progress);
    connect(SerialFlash1, &SerialFlash::Timing, this, &frmMain::SerialFlash1_Timing);
    connect(Run, &UnitRun::verifyOffered, this, &frmMain::offerVerification);
    connect(Run, &UnitRun::comparing, this, &frmMain::showComparing);
    connect(Run, &UnitRun::finished, this, &frmMain::runFinished);
    Record->follow(Run);

    // Requests of a newer copy: close runs the window's ordinary close (refused while its
    // Close item is disabled) and is answered once the shut-down has run, activate brings the
    // window to the front.
    Guard->channel()->setDeferredCloseHandler(
        [this](InstanceChannel::CloseAnswer answer) { closeForNewerCopy(std::move(answer)); });

    // A fixed-size window: no maximize button, no resizing.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    fitToContents();
}

// The window's fixed size is what its contents need in the current font; the status line then
// keeps the room laid out for it (see StatusLabel).
void frmMain::fitToContents() {
    lblStatus->freeLayout();
    lblTiming->freeLayout();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(sizeHint());
    StatusLineFixed = false;
}

void frmMain::fixStatusLine() {
    if (StatusLineFixed)
        return;
    if (QLayout* own = layout())
        own->activate();
    if (QLayout* central = centralWidget()->layout())
        central->activate();
    lblStatus->fixToLayout();
    lblTiming->fixToLayout();
    StatusLineFixed = true;
}

void frmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    fixStatusLine();
}

frmMain::~frmMain() = default;

void frmMain::setInstanceTimeLimit(int milliseconds) {
    Guard->setTimeLimit(milliseconds);
}

InstanceChannel* frmMain::instanceChannel() const {
    return Guard->channel();
}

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
    // Selectable with the mouse, and readable line by line with the keyboard (which screen
    // readers follow); no caret is drawn, as nothing can be typed there.
    txtDisplay->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtDisplay->setCursorWidth(0);
    txtDisplay->setAccessibleName(QStringLiteral("Messages"));
    // Six lines show at a time; the rest scrolls.
    txtDisplay->setMinimumWidth(360);
    txtDisplay->setFixedHeight(txtDisplay->fontMetrics().lineSpacing() * 6 +
                               2 * txtDisplay->frameWidth() +
                               2 * static_cast<int>(txtDisplay->document()->documentMargin()));
    txtDisplay->installEventFilter(this);
    auto* displayLayout = new QVBoxLayout(fraDisplay);
    displayLayout->setContentsMargins(4, 4, 4, 4);
    displayLayout->addWidget(txtDisplay);

    auto* fraStatus = new QGroupBox(QStringLiteral("Status:"), central);
    fraStatus->setObjectName(QStringLiteral("fraStatus"));
    lblStatus = new StatusLabel(QStringLiteral("Ready"), fraStatus);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    // The longest of the lines a run shows fit whole, in whatever font.
    lblStatus->setWidthTexts(
        {RunStatus::WaitingText, QStringLiteral("Getting ready to start programming..."),
         FlashMessages::PleaseWaitText, ProgrammingDone, FlashMessages::UploadDoneText,
         QStringLiteral("Verifying block 32767 of 32767 blocks"),
         QStringLiteral("The software is not compatible."),
         QStringLiteral("Ready on COM16 (115200bps).")});
    lblTiming = new StatusLabel(QString(), fraStatus);
    lblTiming->setObjectName(QStringLiteral("lblTiming"));
    lblTiming->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTiming->setWidthTexts(
        {QStringLiteral("Timeout: 60 seconds"), QStringLiteral("Elapsed time: 00:00")});
    // Assistive tools read its text ("Elapsed time: 00:12") as its name.
    // Shown and hidden with every run: its room stays, so the line is not laid out anew.
    QSizePolicy timingPolicy = lblTiming->sizePolicy();
    timingPolicy.setRetainSizeWhenHidden(true);
    lblTiming->setSizePolicy(timingPolicy);
    PercentBar1 = new PercentBar(fraStatus);
    PercentBar1->setObjectName(BarName);
    PercentBar1->setAccessibleName(QStringLiteral("Progress"));
    PercentBar1->setMinimumHeight(qMax(20, PercentBar1->fontMetrics().height() + 6));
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

    // The buttons are as wide as the longest caption (Quit becomes Cancel during a run) with
    // a blank line's height of room on each side, in whatever font.
    int caption = 0;
    for (const QString& text : {QStringLiteral("Download"), QStringLiteral("Upload"),
                                QStringLiteral("Cancel"), QStringLiteral("Quit")})
        caption = qMax(caption, cmdDownload->fontMetrics().horizontalAdvance(text));
    for (QPushButton* button : {cmdDownload, cmdUpload, cmdQuit})
        button->setMinimumWidth(caption + 2 * button->fontMetrics().height());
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
    mnuFileCopy->setEnabled(false);
    mnuFileCopyToFolder->setEnabled(false);
    connect(mnuFileCopy, &QAction::triggered, this, &frmMain::mnuFileCopy_Click);
    connect(mnuFileCopyToFolder, &QAction::triggered, this, &frmMain::mnuFileCopyToFolder_Click);
    mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileLine2"));
    Recent = new RecentFilesMenu(mnuFile);
    connect(Recent, &RecentFilesMenu::chosen, this, &frmMain::mnuFileMRF_Click);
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

void frmMain::attachBench(BenchLink* bench) {
    Bench = bench;
    connect(addAction(mnuTools, "mnuToolSeveralUnits", "Program &Several Units..."),
            &QAction::triggered, bench, &BenchLink::open);
    // The bench's units and a run of this window would share ports and lines: while one runs,
    // the other does not start. The menus are unavailable exactly while a run of this window's
    // own goes on.
    connect(bench, &BenchLink::runningChanged, this, [this](bool running) {
        // The status line tells of the bench's run instead of a port that is ready.
        if (running)
            setStatus(Bench->runningText());
        else
            showReadyText();
        cmdDownload->setEnabled(!running);
        cmdUpload->setEnabled(!running);
        for (QAction* action : findChildren<QAction*>()) {
            const QString name = action->objectName();
            if (name == QLatin1String("mnuFileDownload") ||
                name == QLatin1String("mnuFileUpload") ||
                name == QLatin1String("mnuToolCOMPortSetting") ||
                name.startsWith(QLatin1String("mnuFileMRF")))
                action->setEnabled(!running);
        }
    });
    connect(mnuTools->menuAction(), &QAction::enabledChanged, bench,
            [bench](bool enabled) { bench->setMainBusy(!enabled); });
}

void frmMain::setTimings(const MainWindowTimings& timings) {
    tmrStatus->setInterval(timings.statusMs);
    Title->setIntervals(timings.timeOutMs, timings.flashWindowMs);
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
    CommandLineFile = commandLineFile;
    AppPaths::setIniFilePath(AppPaths::programFolder() + QStringLiteral("/Kestrova.ini"));
    setTitle(ApplicationTitle());
    const QString title = PreReleaseTitle(ApplicationTitle(), VersionInfo::Major,
                                          VersionInfo::Minor, VersionInfo::Revision);
    if (title != ApplicationTitle()) {
        SetApplicationTitle(title);
        setTitle(title);
    }
    const QString programming = ReadIni(Settings::StatusSection, Settings::ProgrammingKey);
    if (!Guard->applyRule(programming, [this](const QString& text) { setTitle(text); }))
        return false;
    ClearFileInfo();
    if (debugTicked()) {
        SetApplicationTitle(QStringLiteral("Kestrova-Debug"));
        setTitle(ApplicationTitle());
    }
    Guard->serveTitle();
    refreshDesktop();
    if (ReadIni(Settings::OptionsSection, Settings::LogOptionKey).isEmpty())
        WriteIni(Settings::OptionsSection, Settings::LogOptionKey, Settings::LogOptionDefault);
    SelectStartupPort();
    showReadyText();
    if (ReadIni(Settings::ComPortSection, Settings::BaudRateKey).isEmpty())
        WriteIni(Settings::ComPortSection, Settings::BaudRateKey, Settings::BaudRateDefault);
    if (programming.isEmpty())
        WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::ProgrammingDefault);
    hideBar();
    if (!CommandLineFile.isEmpty()) {
        show();
        OperationMode = 2;
        RunOperation();
        if (ShutDownDone)
            return true;
        if (Running) {
            StartUpPending = true;
            return true;
        }
    }
    finishStartUp();
    return true;
}

// The last steps of start-up, after its command-line run when there was one.
void frmMain::finishStartUp() {
    for (int item : {SystemMenu::Restore, SystemMenu::Size, SystemMenu::Maximize})
        RemoveSystemMenuItem(this, item);
    LoadRecentFiles();
}

// A newer copy asks this one to close. Open dialogs go first, then the window closes as it
// would for the operator. A run that is still waiting for the unit is stopped and the window
// closes as soon as it has ended: that counts as closed, so the newer copy carries on, but it
// hears so only once the run's last writes (its log entry, the settings) and the shut-down are
// done. Only a transfer (the Close item disabled) refuses.
void frmMain::closeForNewerCopy(std::function<void(bool)> answer) {
    constexpr int MaxOpenDialogs = 16;
    for (int open = 0; open < MaxOpenDialogs; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this || !modal->close())
            break;
    }
    ClosingForNewerCopy = true;
    const bool closed = close();
    ClosingForNewerCopy = false;
    if (closed || ShutDownDone) {
        answer(true);
        return;
    }
    if (CloseAfterRun || (Bench && Bench->isClosing())) {
        Guard->holdAnswer(std::move(answer));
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

void frmMain::SelectStartupPort() {
    StartupPortProbe::SelectStartupPort(*MSComm1);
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
        // The run is stopped (or the box at its end closed) and the window closes once the
        // run has taken its last steps, so that nothing the run still uses goes away under it.
        CloseAfterRun = true;
        hide();
        event->ignore();
        if (EndMessage)
            EndMessage->done(QMessageBox::Ok);
        else
            Run->cancel();
        return;
    }
    // The bench's units are cancelled first; the window closes again once they have stopped.
    if (Bench && Bench->holdClose()) {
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
    if (Bench)
        Bench->shutDown();
    ShutDownDone = true;
    Record->shutDown();
    if (MSComm1->portOpen())
        MSComm1->setPortOpen(false);
    tmrStatus->stop();
    Title->stop();
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::No);
    if (HelpWindow)
        HelpWindow->close();
    // A newer copy may take the title at once.
    Guard->withdraw();
    Guard->answerWaiting(true);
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
    if (cmdQuit->text() != QuitCaption) {
        cmdQuit->setText(QuitCaption);
        CancelRequested = true;
        Run->cancel();
        return;
    }
    // While the bench runs, the bench asks first.
    if (Bench && Bench->askBeforeQuit())
        return;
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
        if (ShutDownDone || UploadBlockCount == 0)
            return;
        file = chooseUploadFile();
        if (ShutDownDone)
            return;
        if (file.isEmpty())
            return endWithoutRun();
        ClearFileInfo();
    }
    OperationFile = file;
    lockForRun(file);
    Run->start();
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
    if (!CommandLineFile.isEmpty() && !StartedByUser)
        return GetLongPath(CommandLineFile);
    if (OpenFromRecent && RecentIndex >= 1 && RecentIndex <= RecentFiles::Count)
        return Recent->path(RecentIndex);
    return UserDialogs::current().openFile(this, QStringLiteral("Open Kestrova File"),
                                           ReadIni(Settings::PathSection, Settings::LastPathKey),
                                           FileFilter, {});
}

bool frmMain::acceptDownloadFile(const QString& file) {
    DownloadCheck::Refusal refusal = DownloadCheck::check(file, DownloadCheck::Scope::Window);
    // The summary panel shows what the image holds (read again here: the file may have
    // changed since it was checked).
    if (!refusal.refused() && !ShowFileInfo(file))
        refusal = {DownloadCheck::Check::Summary, QStringLiteral("File is not supported.")};
    if (!refusal.refused())
        return true;
    setStatus(refusal.text);
    // A file of an unknown format replaces the display with its text alone.
    setDisplay(refusal.check == DownloadCheck::Check::Format ? refusal.text : refusal.text + CRLF);
    return false;
}

void frmMain::showCommPortSettings() {
    // The text goes in as the present status and comes back as the dialog leaves it, so an
    // unchanged text keeps the status line.
    QString text = lblStatus->text();
    ShowComPortSettings(this, *MSComm1, &text);
    setStatus(text);
}

void frmMain::writeActivityLog() {
    const RunRecord* record = Run->record();
    if (!record)
        return;
    const ActivityLogWrite written = record->writeLog(QString());
    if (!written.failed())
        return;
    // A lost entry is said without hiding how the run ended: after the status line's own text
    // (where a narrow line may cut it short, its tooltip has it whole), and whole as the
    // display's last line.
    const QString notice = written.notWrittenText();
    setStatus(lblStatus->text() + QLatin1Char(' ') + notice);
    appendDisplay(notice + CRLF);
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
    Running = true;
    setDisplay(QString());
    WriteIni(Settings::PathSection, Settings::LastPathKey, GetFolder(file));
    OpenFromRecent = false;
    cmdDownload->setEnabled(false);
    cmdUpload->setEnabled(false);
    SetMenusEnabled(false);
    VerifyResult.clear();
    VerifyFailure.clear();
    Verifying = false;
    Estimate.reset();
    cmdQuit->setText(CancelCaption);
    cmdQuit->setFocus();
    followDriverState();
    showStatus(Status.begin());
    tmrStatus->start();
    Title->runStarted();
    Record->beginRun();

    // The unit on MSComm1's port, whose device is looked up when the run opens it.
    const int port = MSComm1->commPort();
    Run->setPort({QStringLiteral("COM") + QString::number(port), QString(), port, false});
    RunPlan plan;
    plan.operation = OperationMode == 1 ? Operation::Upload : Operation::Download;
    plan.file = file;
    bool ok = false;
    const QString baud = GetBaudRate(&ok);
    plan.baud = ok ? baud : SerialFlash1->BaudRate();
    plan.uploadBlocks = UploadBlockCount;
    // Whether a programming is verified is asked once it has succeeded.
    plan.verify = plan.operation == Operation::Download;
    plan.offerVerify = true;
    plan.readBackFile = verifyFilePath();
    // Written as the run's last steps but two, after its message box.
    plan.writeLog = false;
    plan.trace = SerialFlash1->DebugEnabled();
    plan.timeouts = SerialFlash1->timeouts();
    Run->setPlan(plan);
}

// The programming succeeded. Its read-back is offered when the options ask for it and the run
// was not cancelled, and begins once the operator agrees.
void frmMain::offerVerification() {
    if (ReadIni(Settings::OptionsSection, Settings::VerifyKey) != QLatin1String("1") ||
        CancelRequested || CloseAfterRun) {
        Run->answerVerify(false);
        return;
    }
    UserDialogs::current().ask(this, QMessageBox::Information, QStringLiteral("Verification"),
                               QStringLiteral("Do you want to verify the last programming?\t"),
                               QMessageBox::Yes | QMessageBox::No,
                               [this](QMessageBox::StandardButton answer) {
                                   answerVerification(answer == QMessageBox::Yes);
                               });
}

void frmMain::answerVerification(bool verify) {
    if (!verify) {
        Run->answerVerify(false);
        return;
    }
    Verifying = true;
    cmdQuit->setEnabled(true);
    showStatus(Status.beginVerify());
    appendDisplay(QStringLiteral(" ") + CRLF);
    appendDisplay(Verification::PowerCycleText + CRLF);
    Run->answerVerify(true);
}

void frmMain::showComparing() {
    showStatus(Status.comparing());
}

// The run's end is shown once its unit's row is in the production record. The transfer is
// over already: the window may be closed meanwhile, and closes once the end has been shown.
void frmMain::runFinished(const UnitResult& result) {
    if (OperationMode == 2)
        SetCloseItemEnabled(true);
    Record->keepUnit(result, [this, result] {
        if (Verifying)
            concludeVerification();
        finishRun(result);
    });
}

// The read-back is over. Its result goes to the display; a programming whose check found
// differences, or whose read-back broke off, does not look like a success: the status line
// and the title tell the check's result instead.
void frmMain::concludeVerification() {
    const Verification::Result* check = Run->verification();
    if (!check || check->readBack == FlashOutcome::Cancelled) {
        VerifyResult = Verification::CanceledText;
    } else if (check->compared) {
        VerifyResult = check->text;
        if (!check->verified)
            VerifyFailure = VerifyResult;
    } else if (!check->fileError.isEmpty()) {
        // The read-back file could not be written: that is the reason, not the line's.
        VerifyFailure = check->text;
        VerifyResult = VerifyFailure;
    } else {
        // Nothing could be compared: the verification failed for the read-back's reason (the
        // engine's own lines are not shown while verifying).
        QString reason = Status.verifyReadFailure();
        if (reason.isEmpty())
            reason = QStringLiteral("The unit could not be read back.");
        VerifyFailure = QStringLiteral("Verifying error: ") + reason;
        VerifyResult = VerifyFailure;
    }
    appendDisplay(VerifyResult + CRLF);
    showStatus(Status.endVerify(VerifyFailure));
}

void frmMain::finishRun(const UnitResult& result) {
    // A run that ended before the unit answered (the file or the port failed the engine's
    // own checks) would leave the status line waiting: it shows the engine's reason instead.
    const UnitOutcome outcome = result.outcome;
    // Why the line was lost (a network server's own words), after the engine's lines.
    if (!result.lostReason.isEmpty())
        appendDisplay(result.lostReason + CRLF);
    showStatus(Status.finish(outcome));
    QApplication::beep();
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
    StatusBlinkOff = false;
    lblStatus->setBlinkOff(false);
    lblTiming->hide();
    showProgressEstimate(QString());
    Title->runEnded();
    showLauncherProgress(0, false);
    // After a verification the notification tells its result, which the status line does not
    // (it shows the programming's success again after a successful check).
    if (!isActiveWindow() && !CloseAfterRun)
        notifyDesktop(ApplicationTitle(),
                      Verifying && !VerifyResult.isEmpty() ? VerifyResult : Status.status(),
                      outcome.failed() || !VerifyFailure.isEmpty());
    // A transmitting error of the programming or upload itself; a read-back's is the
    // verification's.
    const bool transmitError = !Verifying && (outcome.cause == FailureCause::TransmitError ||
                                              outcome.cause == FailureCause::TimedOut);
    QString title;
    QString text;
    if (!VerifyFailure.isEmpty()) {
        title = QStringLiteral("Verifying Error");
        text = VerifyFailure;
    } else if (transmitError) {
        title = QStringLiteral("Transmitting Error");
        text = QStringLiteral("There is a communication error.        ") + CRLF +
               QStringLiteral("Check the serial cable and try again.");
    }
    if (title.isEmpty() || CloseAfterRun) {
        endRun();
        return;
    }
    // The last steps follow once the box is closed.
    EndMessage = UserDialogs::current().ask(this, QMessageBox::Warning, title, text,
                                            QMessageBox::Ok, [this](QMessageBox::StandardButton) {
                                                EndMessage = nullptr;
                                                endRun();
                                            });
}

// The run's last steps: its log entry, the recent files and Programming = "No". Then the
// window closes when it was closed during the run (from the event loop, as this may come from
// within the close that stopped the run), or start-up goes on after its command-line run.
void frmMain::endRun() {
    writeActivityLog();
    AddRecentFile(OperationFile);
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::No);
    Running = false;
    if (CloseAfterRun) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    } else if (StartUpPending) {
        StartUpPending = false;
        finishStartUp();
    }
    Record->runEnded();
    Q_EMIT runEnded();
}

// ---------------------------------------------------------------------------------------
// Engine event display

// The driver state the rules of the display depend on, as the driver has it now.
void frmMain::followDriverState() {
    Status.setOperation(OperationMode == 1 ? Operation::Upload : Operation::Download);
    Status.setFile(OperationFile);
    Status.setVerifying(Verifying);
}

void frmMain::SerialFlash1_Message(const QString& Message) {
    followDriverState();
    const RunStatus::Effects effects = Status.message(Message);
    // An Upload that timed out left nothing to remove: the engine writes into a file of its
    // own and drops it, so the operator's file of that name (an earlier backup) stays.
    if (effects.testFlag(RunStatus::UploadStored))
        ShowFileInfo(OperationFile);
    showStatus(effects);
    if (Verifying) {
        if (effects.testFlag(RunStatus::ReadBackContact))
            appendDisplay(QStringLiteral("Verifying...Please wait.") + CRLF);
        txtDisplay->moveCursor(QTextCursor::End);
        return;
    }
    appendDisplay(Message + CRLF);
}

void frmMain::SerialFlash1_Progress(qint16 Block, qint16 TotalBlock) {
    followDriverState();
    const RunStatus::Effects effects = Status.progress(Block, TotalBlock);
    showStatus(effects);
    if (!effects.testFlag(RunStatus::ContactMade)) {
        Estimate.progress(Block, TotalBlock, EstimateNow());
        if (Running)
            showLauncherProgress(Status.percent() / 100.0, true);
        return;
    }
    Estimate.reset();
    Title->contactMade();
    WriteIni(Settings::StatusSection, Settings::ProgrammingKey, Settings::Yes);
    if (OperationMode == 2) {
        SetCloseItemEnabled(false);
        if (!Verifying)
            cmdQuit->setEnabled(false);
    }
}

void frmMain::SerialFlash1_Timing(const QString& Timing) {
    Status.timing(Timing);
    showProgressEstimate(Estimate.text());
    if (lblTiming->isHidden())
        lblTiming->show();
    lblTiming->setText(Timing);
}

void frmMain::showStatus(RunStatus::Effects effects) {
    if (effects.testFlag(RunStatus::BlinkStopped)) {
        tmrStatus->stop();
        StatusBlinkOff = false;
        lblStatus->setBlinkOff(false);
    }
    if (effects.testFlag(RunStatus::StatusChanged))
        setStatus(Status.status());
    if (effects.testFlag(RunStatus::TitleChanged))
        setTitle(ApplicationTitle() + Status.titleSuffix());
    if (effects.testFlag(RunStatus::BarLookChanged)) {
        if (Status.barLook() == RunStatus::BarLook::Blank) {
            hideBar();
        } else {
            PercentBar1->setForeColor(RunBarForeColor);
            PercentBar1->setBackColor(RunBarBackColor);
        }
    }
    if (effects.testFlag(RunStatus::BarCaptionChanged)) {
        switch (Status.barCaption()) {
        case RunStatus::BarCaption::Percentage:
            PercentBar1->setCaption(BarName);
            break;
        case RunStatus::BarCaption::PleaseWait:
            PercentBar1->setCaption(QStringLiteral("Please wait..."));
            break;
        case RunStatus::BarCaption::Full:
            PercentBar1->setCaption(QStringLiteral("100%"));
            break;
        }
    }
    if (effects & (RunStatus::BarCaptionChanged | RunStatus::BarValueChanged))
        PercentBar1->setValue(Status.barValue());
}

void frmMain::showProgressEstimate(const QString& text) {
    if (PercentBar1->toolTip() == text)
        return;
    PercentBar1->setToolTip(text);
    PercentBar1->setAccessibleDescription(text);
}

void frmMain::tmrStatus_Timer() {
    StatusBlinkOff = !StatusBlinkOff;
    lblStatus->setBlinkOff(StatusBlinkOff);
}

// The session bus is looked for at the first run, not at start-up.
void frmMain::notifyDesktop(const QString& summary, const QString& body, bool critical) {
    if (!Notifier)
        Notifier = std::make_unique<DesktopNotifier>();
    Notifier->notify(summary, body,
                     critical ? DesktopNotifier::Urgency::Critical
                              : DesktopNotifier::Urgency::Normal);
}

void frmMain::showLauncherProgress(double fraction, bool visible) {
    if (!Notifier)
        Notifier = std::make_unique<DesktopNotifier>();
    Notifier->setProgress(fraction, visible);
}

void frmMain::askForAttention() {
    QApplication::alert(this);
}

void frmMain::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Title->activated();
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitToContents();
        if (isVisible())
            fixStatusLine();
    }
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtDisplay && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_S && key->modifiers() == Qt::ShiftModifier &&
            OperationMode == 2 && Status.countingBlocks())
            Run->cancel();
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// Display helpers

void frmMain::setTitle(const QString& title) {
    Title->setTitle(title);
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
    lblStatus->showText(text);
}

void frmMain::hideBar() {
    // Painting bar and background in the window's colour hides the bar but keeps its place, so the
    // fixed-size window does not shift.
    const QColor face = palette().color(QPalette::Window);
    PercentBar1->setForeColor(face);
    PercentBar1->setBackColor(face);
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
    Recent->load();
}

void frmMain::AddRecentFile(const QString& path) {
    if (path.isEmpty())
        return;
    // A cancelled Upload made no file to come back to.
    if (Status.outcome().canceled() && OperationMode == 1 && Status.finished())
        return;
    Recent->add(path);
}

void frmMain::mnuFileMRF_Click(int index) {
    if (index < 1 || index > RecentFiles::Count)
        return;
    StartedByUser = true;
    OperationMode = 2;
    OpenFromRecent = true;
    RecentIndex = index;
    const QString file = Recent->path(index);
    if (RecentFiles::fileExists(file)) {
        RunOperation();
        return;
    }
    OpenFromRecent = false;
    AddRecentFile(file);
    UserDialogs::current().message(
        this, QMessageBox::Critical, QStringLiteral("File Not Found"),
        QStringLiteral("\"") + file + QStringLiteral("\" could not be found.") + CRLF +
            QStringLiteral(
                "Check the spelling of the file, and verify that the file location is correct."),
        QMessageBox::Ok);
}
