// SPDX-License-Identifier: MIT
#include "settings/gui/frmoptions.h"

#include "platform/gui/dialogplacement.h"
#include "platform/gui/optiongroup.h"
#include "settings/desktopintegration.h"
#include "settings/settingsstore.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Captions of the log options by index; the caption is what LogOption stores.
constexpr QLatin1StringView LogCaptions[frmOptions::LogOptionCount] = {
    Settings::LogDisable, Settings::LogSummary, Settings::LogAll};
// Tooltips parallel to LogCaptions: both arrays are indexed by LogOptionIndex, so a new option
// needs an entry at the same position in each.
const char* const LogHints[frmOptions::LogOptionCount] = {
    "No information is recorded.", "Record file name, date/time, and status.",
    "Record Summary and file information."};
// Selected when the stored value matches no caption, as when the key is missing or holds an
// unknown word.
constexpr int LogDefaultIndex = frmOptions::LogSummary;

// Reads afresh on each call; the dialog keeps no copy of the settings besides the state of its
// controls.
QString stored(QLatin1StringView key) {
    return ReadIni(Settings::OptionsSection, key);
}

void store(QLatin1StringView key, QLatin1StringView value) {
    WriteIni(Settings::OptionsSection, key, value);
}

// The parent widget owns the box, but the caller still has to add it to a layout.
QGroupBox* group(QWidget* parent, const char* name, const QString& caption) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

} // namespace

frmOptions::frmOptions(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    // CustomizeWindowHint switches off the default title bar set, so just the title and the close
    // button named here are requested.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    buildControls();
    // Must follow buildControls, which installs the layout. The dialog then keeps to the layout's
    // size hint and the user can't resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Builds the controls without reading any setting; loadSettings fills them in afterwards. Each
// widget gets a parent, so Qt deletes it with the dialog.
void frmOptions::buildControls() {
    auto* layout = new QVBoxLayout(this);

    Frame2 = group(this, "Frame2", QStringLiteral("Windows Settings:"));
    chkFlashMenu = checkBox(Frame2, "chkFlashMenu",
                            QStringLiteral("Add Kestrova to Windows Explorer &Context Menu"));
    chkDesktop = checkBox(Frame2, "chkDesktop", QStringLiteral("Add Kestrova icon on &Desktop"));
    auto* windowsLayout = new QVBoxLayout(Frame2);
    windowsLayout->addWidget(chkFlashMenu);
    windowsLayout->addWidget(chkDesktop);
    layout->addWidget(Frame2);

    Frame4 = group(this, "Frame4", QStringLiteral("Programming:"));
    chkVerify =
        checkBox(Frame4, "chkVerify", QStringLiteral("Display verifying message after Download."));
    (new QVBoxLayout(Frame4))->addWidget(chkVerify);
    layout->addWidget(Frame4);

    Frame3 = group(this, "Frame3", QStringLiteral("Activity Log Option:"));
    auto* logLayout = new QHBoxLayout(Frame3);
    // The radio buttons share Frame3 as parent, which makes them mutually exclusive without a
    // button group. Index 1, for example, becomes "optLogOption_1" with the caption LogSummary.
    for (int i = 0; i < LogOptionCount; ++i) {
        optLogOption[i] = new QRadioButton(QLatin1String(LogCaptions[i]), Frame3);
        optLogOption[i]->setObjectName(QStringLiteral("optLogOption_%1").arg(i));
        optLogOption[i]->setToolTip(QLatin1String(LogHints[i]));
        logLayout->addWidget(optLogOption[i]);
    }
    layout->addWidget(Frame3);
    makeSingleTabStop({optLogOption[LogDisable], optLogOption[LogSummary], optLogOption[LogAll]});

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameShape(QFrame::HLine);
    Frame1->setFrameShadow(QFrame::Sunken);
    layout->addWidget(Frame1);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* buttons = new QHBoxLayout;
    // Equal stretches before and after the buttons keep the pair centred.
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    buttons->addStretch();
    layout->addLayout(buttons);
}

// Comparisons are exact, case included: a check box is ticked for its "on" value alone, and a
// missing or different value leaves it clear.
void frmOptions::loadSettings() {
    chkFlashMenu->setChecked(stored(Settings::ContextMenuKey) == QLatin1String(Settings::Yes));
    chkDesktop->setChecked(stored(Settings::DesktopKey) == QLatin1String(Settings::Yes));
    LoadLogOption();
    chkVerify->setChecked(stored(Settings::VerifyKey) == QLatin1String(Settings::VerifyOn));
}

// Starts from the default and lets a matching caption replace it: a stored LogAll moves index from
// 1 to 2, while an empty value leaves it at 1.
void frmOptions::LoadLogOption() {
    const QString value = stored(Settings::LogOptionKey);
    int index = LogDefaultIndex;
    for (int i = 0; i < LogOptionCount; ++i) {
        if (value == QLatin1String(LogCaptions[i]))
            index = i;
    }
    optLogOption[index]->setChecked(true);
}

// Applies and stores both desktop choices even when they haven't changed, so OK also renews an
// existing registration or launcher. Those operations report no result, so the stored Yes or No
// records the user's choice, not its outcome.
void frmOptions::cmdOK_Click() {
    if (chkFlashMenu->isChecked()) {
        RegisterFileType();
        store(Settings::ContextMenuKey, Settings::Yes);
    } else {
        UnregisterFileType();
        store(Settings::ContextMenuKey, Settings::No);
    }
    if (chkDesktop->isChecked()) {
        CreateDesktopShortcut();
        store(Settings::DesktopKey, Settings::Yes);
    } else {
        removeDesktopShortcut();
        store(Settings::DesktopKey, Settings::No);
    }
    // Exclusive buttons mean at most one caption is written; with none checked, the stored option
    // stays as it was.
    for (int i = 0; i < LogOptionCount; ++i) {
        if (optLogOption[i]->isChecked())
            store(Settings::LogOptionKey, LogCaptions[i]);
    }
    store(Settings::VerifyKey, chkVerify->isChecked() ? Settings::VerifyOn : Settings::VerifyOff);
    // Comes last, so the settings are already stored when exec returns to the caller.
    accept();
}

// Blocks until the dialog closes. The result of exec isn't needed, because cmdOK_Click has done
// the storing and Cancel has nothing to undo.
void ShowOptionsDialog(QWidget* mainWindow) {
    frmOptions dialog(mainWindow);
    dialog.loadSettings();
    // The style settles the controls' sizes when polished; place the dialog at its final size.
    dialog.ensurePolished();
    // Brings the layout up to date first, so adjustSize works from current size hints.
    dialog.layout()->activate();
    dialog.adjustSize();
    PlaceBelowMainWindow(&dialog, mainWindow);
    dialog.exec();
}
