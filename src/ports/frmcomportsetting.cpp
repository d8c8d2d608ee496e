// SPDX-License-Identifier: MIT
#include "ports/frmcomportsetting.h"

#include "activitylog/activitylog.h"
#include "platform/gui/dialogplacement.h"
#include "platform/gui/optiongroup.h"
#include "platform/gui/userdialogs.h"
#include "platform/serialport.h"
#include "ports/findcomports.h"
#include "settings/settingsstore.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The lowest error number the port control reports about the port.
constexpr int FirstControlError = 8000;

// Indexed by BaudRateOption. The caption also ends up in the ready text, where "57600" becomes
// "(57600bps)".
const char* const BaudCaptions[frmCOMPortSetting::BaudRateOptionCount] = {"57600", "115200"};

// Shows the busy cursor while the ports are probed.
class BusyCursor {
public:
    // Qt stacks override cursors, so each one set needs exactly one restore; the destructor
    // supplies it on every way out of the scope.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

bool isListKey(int key) {
    return key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down ||
           key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The leading decimal digits of text as a number; 0 when it starts with something else.
int leadingNumber(const QString& text) {
    // GetSelectedPort() reaches this with at most two characters, so the value cannot overflow:
    // "16" gives 1, then 1 * 10 + 6.
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

// The controls and their connections must exist before Form_Load() fills them, and the size is
// settled before the dialog is placed. mainPort and statusText are kept as a reference and a
// pointer, so both must outlive the dialog.
frmCOMPortSetting::frmCOMPortSetting(SerialPortControl& mainPort, QWidget* ownerWindow,
                                     QString* statusText)
    : QDialog(ownerWindow)
    , MSComm1(mainPort)
    , m_mainWindow(ownerWindow)
    , m_status(statusText) {
    buildControls();
    Form_Load();
    adjustSize();
    PlaceBelowMainWindow(this, m_mainWindow);
}

// Covers a dialog destroyed without passing through done().
frmCOMPortSetting::~frmCOMPortSetting() {
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
}

void frmCOMPortSetting::buildControls() {
    setObjectName(QStringLiteral("frmCOMPortSetting"));
    setWindowTitle(QStringLiteral("COM Port Settings"));
    setModal(true);

    Frame1 = new QGroupBox(QStringLiteral("Available COM Port:"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    cboPort = new QComboBox(Frame1);
    cboPort->setObjectName(QStringLiteral("cboPort"));
    // Wide enough for "Communications Port (COM16)" whatever the list holds.
    cboPort->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cboPort->setMinimumContentsLength(28);
    cboPort->installEventFilter(this);

    Frame2 = new QGroupBox(QStringLiteral("Baud Rate:"), Frame1);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    // Named after its own title: as a group inside Frame1 it would otherwise take Frame1's.
    Frame2->setAccessibleName(Frame2->title());
    auto* rates = new QHBoxLayout(Frame2);
    for (int i = 0; i < BaudRateOptionCount; ++i) {
        optBaudRate[i] = new QRadioButton(QString::fromLatin1(BaudCaptions[i]), Frame2);
        optBaudRate[i]->setObjectName(QStringLiteral("optBaudRate%1").arg(i));
        rates->addWidget(optBaudRate[i]);
    }
    optBaudRate[Baud57600]->setChecked(true);
    makeSingleTabStop({optBaudRate[Baud57600], optBaudRate[Baud115200]});

    auto* frame = new QVBoxLayout(Frame1);
    frame->addWidget(cboPort);
    frame->addWidget(Frame2);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setEnabled(false);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdOK);
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(cboPort, &QComboBox::currentIndexChanged, this, &frmCOMPortSetting::cboPort_Click);
    for (int i = 0; i < BaudRateOptionCount; ++i) {
        connect(optBaudRate[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                optBaudRate_Click(i);
        });
    }
    connect(cmdOK, &QPushButton::clicked, this, &frmCOMPortSetting::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmCOMPortSetting::cmdCancel_Click);
}

void frmCOMPortSetting::Form_Load() {
    // Must be read before the ports are listed: the selection made there reaches setOkForPort(),
    // which compares with m_remembered.
    m_remembered = MSComm1.commPort();
    {
        const BusyCursor busy;
        FindCOMPorts(MSComm1, *cboPort);
    }
    // Comes after the listing because optBaudRate_Click() checks whether the list is enabled,
    // which GetSelectedPort() has settled by then.
    LoadBaudRate();
    if (cboPort->count() > 1)
        Frame1->setTitle(QStringLiteral("Available COM Ports:"));
    // The "no port" entry reads as port 0, which can differ from the remembered number and so
    // enable OK.
    if (!cboPort->isEnabled())
        cmdOK->setEnabled(false);
    // Loading an invalid stored rate sets the flag; it starts out false all the same, while OK
    // stays as LoadBaudRate() left it.
    m_baudChanged = false;
}

int frmCOMPortSetting::portFromEntryText(const QString& text) {
    // Exact case skips the "Com" of "Communications". In "Communications Port (COM16)" the match
    // is at 21, position 25 holds '6', so two characters are read and give 16; for COM3 position
    // 25 holds ')', so one is read.
    const int at = text.indexOf(QLatin1String("COM"), 0, Qt::CaseSensitive);
    if (at < 0)
        return 0;
    const bool oneDigit = text.mid(at + 4, 1) == QLatin1String(")");
    return leadingNumber(text.mid(at + 3, oneDigit ? 1 : 2));
}

int frmCOMPortSetting::storedBaudRateNumber() {
    // Just the first character counts: a stored "57600" gives 5, which LoadBaudRate() treats as
    // invalid.
    const QString stored = ReadIni(Settings::ComPortSection, Settings::BaudRateKey);
    if (stored.isEmpty() || stored.at(0) < u'0' || stored.at(0) > u'9')
        return -1;
    return stored.at(0).unicode() - u'0';
}

// Also disables the list when it holds the "no port" entry. Nothing in this class enables it
// again, so the other methods use cboPort->isEnabled() as the sign that there is a port to choose.
int frmCOMPortSetting::GetSelectedPort() {
    const QString text = cboPort->currentText();
    if (text == QLatin1String(ComPorts::NoPortText)) {
        cboPort->setEnabled(false);
        return 0;
    }
    return portFromEntryText(text);
}

void frmCOMPortSetting::LoadBaudRate() {
    const int stored = storedBaudRateNumber();
    // Checking a button that is already checked emits no toggled signal, which is why the invalid
    // case below calls the handler itself.
    optBaudRate[stored == Baud115200 ? Baud115200 : Baud57600]->setChecked(true);
    // A value that is neither 0 nor 1 is no rate in use: the shown 57600 differs from it, so
    // OK can store a valid value.
    if (stored != Baud57600 && stored != Baud115200)
        optBaudRate_Click(Baud57600);
}

void frmCOMPortSetting::setOkForPort() {
    cmdOK->setEnabled(GetSelectedPort() != m_remembered);
}

void frmCOMPortSetting::cboPort_Click() {
    setOkForPort();
    // The "no port" entry carries no device, so its tool tip becomes empty.
    cboPort->setToolTip(cboPort->currentData(Qt::ToolTipRole).toString());
}

void frmCOMPortSetting::optBaudRate_Click(int index) {
    // The setting is read anew on each click, so going back to the stored rate clears the flag:
    // with 0 stored, index 1 sets it and index 0 clears it.
    m_baudChanged = storedBaudRateNumber() != index;
    // With no port to choose nothing can be stored, whatever the rate.
    cmdOK->setEnabled(m_baudChanged && cboPort->isEnabled());
}

bool frmCOMPortSetting::eventFilter(QObject* watched, QEvent* event) {
    if (watched != cboPort ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QDialog::eventFilter(watched, event);
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    // The keypad modifier is allowed so that the keypad's Enter and arrows work too; with Shift,
    // Ctrl or Alt the key keeps its normal handling.
    if (!isListKey(key) || (keyEvent->modifiers() & ~Qt::KeypadModifier))
        return QDialog::eventFilter(watched, event);
    // The list's own handling would move the selection (or press the dialog's buttons) on the
    // press; these keys act on their release instead, and only when the press was seen here,
    // so the release of a key pressed before the dialog opened does nothing.
    if (event->type() == QEvent::KeyPress) {
        m_pressedKey = key;
        return true;
    }
    const bool act = m_pressedKey == key;
    // The releases sent by auto-repeat keep the key remembered, so holding Down steps on through
    // the list. The final release clears it before the action runs, as that may close the dialog
    // or show a message.
    if (!keyEvent->isAutoRepeat())
        m_pressedKey = 0;
    if (act)
        cboPort_KeyUp(key);
    // Swallowed even when nothing was done, so the list never sees a release whose press it was
    // not given.
    return true;
}

void frmCOMPortSetting::cboPort_KeyUp(int key) {
    const int index = cboPort->currentIndex();
    switch (key) {
    case Qt::Key_Escape:
        cmdCancel_Click();
        return;
    case Qt::Key_Up:
        // Stops at the first entry rather than wrapping round; Down does the same at the last.
        if (index > 0)
            cboPort->setCurrentIndex(index - 1);
        setOkForPort();
        return;
    case Qt::Key_Down:
        if (index < cboPort->count() - 1)
            cboPort->setCurrentIndex(index + 1);
        setOkForPort();
        return;
    // Enter on the list acts on a changed port; a changed rate alone is stored through the OK
    // button.
    default: // Enter
        if (GetSelectedPort() != m_remembered)
            cmdOK_Click();
        return;
    }
}

// On success the port is left open on the new number and cmdOK_Click() closes it. On failure it is
// back on the remembered number with the error cleared, and the dialog stays open.
bool frmCOMPortSetting::testOpen(int port) {
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    MSComm1.setCommPort(port);
    // A failed open whose error number is below FirstControlError still counts as success.
    if (MSComm1.setPortOpen(true) || MSComm1.errorNumber() < FirstControlError)
        return true;
    if (SerialPortControl::isPortError(MSComm1.errorNumber()))
        showPortError(port);
    // Back on the port in use, also for other errors: a cancel after this must not leave the
    // main window on a port that failed and was never stored.
    MSComm1.setCommPort(m_remembered);
    MSComm1.clearError();
    return false;
}

void frmCOMPortSetting::showPortError(int port) {
    // Read while the error is still set; testOpen() clears it after this returns.
    QString reason = MSComm1.errorText();
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1); // the text below ends the sentence itself
    // For port 5 and the reason "Port in use." the first line reads "COM5 is not available. Port
    // in use."
    const QString text = QStringLiteral("COM") + QString::number(port) +
                         QStringLiteral(" is not available. ") + reason +
                         QStringLiteral(".    \r\nPlease try to select another CommPort.");
    UserDialogs::current().message(this, QMessageBox::Warning, QStringLiteral("CommPort Error"),
                                   text, QMessageBox::Ok);
}

void frmCOMPortSetting::updateReadyText(const QString& baudText) {
    // "COM" must be found after the first character: -1 (absent) and 0 (at the very start) both
    // leave the line alone, while "Ready on COM3" has it at 9.
    if (!m_status || m_status->indexOf(QLatin1String("COM"), 0, Qt::CaseSensitive) < 1)
        return;
    *m_status = QStringLiteral("Ready on COM") + QString::number(MSComm1.commPort()) +
                QStringLiteral(" (") + baudText + QStringLiteral("bps).");
}

// The test-open comes before any write, so a port that fails leaves the stored settings and the
// status line untouched. An unchanged port is not opened at all.
void frmCOMPortSetting::cmdOK_Click() {
    const int port = GetSelectedPort();
    if (port != m_remembered) {
        if (!testOpen(port))
            return;
    } else {
        MSComm1.setCommPort(m_remembered);
    }
    // Takes the number from the control, which testOpen() has just moved to the new port.
    WriteIni(Settings::ComPortSection, Settings::ComKey, QString::number(MSComm1.commPort()));
    const int rate = optBaudRate[Baud57600]->isChecked() ? Baud57600 : Baud115200;
    WriteIni(Settings::ComPortSection, Settings::BaudRateKey,
             rate == Baud57600 ? Settings::BaudRate57600 : Settings::BaudRate115200);
    updateReadyText(optBaudRate[rate]->text());
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    LogBaudRateChange();
    accept();
}

void frmCOMPortSetting::cmdCancel_Click() {
    reject();
}

// This member hides the global function of the same name; without the leading :: the call would
// find the member, which takes no arguments, and would not compile.
void frmCOMPortSetting::LogBaudRateChange() {
    ::LogBaudRateChange(m_baudChanged, optBaudRate[Baud57600]->isChecked());
}

void frmCOMPortSetting::showEvent(QShowEvent* event) {
    // The window frame is known only now; place the dialog again so it is centred with it.
    PlaceBelowMainWindow(this, m_mainWindow);
    QDialog::showEvent(event);
}

// accept() and reject() both end here, so the port is closed before exec() returns.
void frmCOMPortSetting::done(int result) {
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    QDialog::done(result);
}

// After a cancel the port has its old number, since FindCOMPorts() and a failed testOpen() both
// put it back; after OK it keeps the chosen one.
bool ShowComPortSettings(QWidget* mainWindow, SerialPortControl& mainPort, QString* statusText) {
    frmCOMPortSetting dialog(mainPort, mainWindow, statusText);
    return dialog.exec() == QDialog::Accepted;
}
