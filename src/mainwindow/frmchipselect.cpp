// SPDX-License-Identifier: MIT
#include "mainwindow/frmchipselect.h"

#include "platform/gui/dialogplacement.h"
#include "platform/gui/optiongroup.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Shows four chip sizes and turns the chosen one into a block count for the caller. The
// constructor ticks the option stored in the settings; OK writes the count through the caller's
// reference and stores the option number, while every way of cancelling ends in reject, which
// writes 0. The caller's variable must therefore outlive the dialog.
constexpr int DefaultIndex = 2;
// Indexed by option number, like Captions; the same number is stored in the settings, so the order
// of both tables must stay.
constexpr qint16 BlockCounts[4] = {256, 1024, 2048, 4096};
const char* const Captions[4] = {"&1Mbit", "&2Mbit", "&4Mbit", "&8Mbit"};

} // namespace

frmChipSelect::frmChipSelect(qint16& uploadBlockCount, QWidget* owner)
    : QDialog(owner)
    , mainWindow(owner)
    , count(uploadBlockCount) {
    setObjectName(QStringLiteral("frmChipSelect"));
    setWindowTitle(QStringLiteral("Select Chip Size"));

    auto* Fram1 = new QGroupBox(QStringLiteral("Select Chip Size:"), this);
    Fram1->setObjectName(QStringLiteral("Fram1"));
    auto* grid = new QGridLayout(Fram1);
    for (int i = 0; i < 4; ++i) {
        optChipSize[i] = new QRadioButton(QString::fromLatin1(Captions[i]), Fram1);
        optChipSize[i]->setObjectName(QStringLiteral("optChipSize%1").arg(i));
        // Two columns: 0 above 1 on the left, 2 above 3 on the right.
        grid->addWidget(optChipSize[i], i % 2, i / 2);
    }

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdOK, &QPushButton::clicked, this, &frmChipSelect::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmChipSelect::cmdCancel_Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Fram1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The caption is wider than the controls: the title bar must not cut it. Room for it,
    // the window icon and three title-bar buttons.
    const int captionWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(windowTitle()) +
        4 * style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QMargins margins = layout->contentsMargins();
    Fram1->setMinimumWidth(captionWidth - margins.left() - margins.right());

    const QString stored = ReadIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey);
    optChipSize[indexForStoredValue(stored)]->setChecked(true);
    // Tab lands on the checked option only, so Space never picks another one.
    makeSingleTabStop({optChipSize[0], optChipSize[1], optChipSize[2], optChipSize[3]});
}

// An index outside 0 to 3 gives 0, the value that also stands for a cancelled choice.
qint16 frmChipSelect::blockCount(int index) {
    return index >= 0 && index < 4 ? BlockCounts[index] : 0;
}

int frmChipSelect::indexForStoredValue(const QString& stored) {
    bool ok = false;
    const double number = stored.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return DefaultIndex;
    // "1.5" gives 2 and "2.5" gives 2 as well; "3.5" gives 4, which is out of range and falls back
    // to option 2.
    const double rounded = std::nearbyint(number); // the default rounding mode: half to even
    if (rounded < 0 || rounded > 3)
        return DefaultIndex;
    return static_cast<int>(rounded);
}

int frmChipSelect::selectedIndex() const {
    for (int i = 0; i < 4; ++i) {
        if (optChipSize[i]->isChecked())
            return i;
    }
    return -1;
}

void frmChipSelect::cmdOK_Click() {
    const int index = selectedIndex();
    // With no option ticked the index is -1: the caller's count and the stored setting stay as
    // they were.
    if (index >= 0) {
        count = BlockCounts[index];
        WriteIni(Settings::ChipSelectSection, Settings::UploadChipSizeKey, QString::number(index));
    }
    accept();
}

void frmChipSelect::cmdCancel_Click() {
    reject();
}

void frmChipSelect::reject() {
    // Written before the base class ends the dialog, so the caller finds 0 as soon as exec()
    // returns.
    count = 0;
    QDialog::reject();
}

void frmChipSelect::showEvent(QShowEvent* event) {
    // Placed only now: the layout has given the dialog its final size, and the window frame
    // is known.
    ensurePolished();
    layout()->activate();
    PlaceBelowMainWindow(this, mainWindow);
    // The keyboard starts on the checked option, with the focus drawn as after a Tab: the
    // dialog is answered from the keyboard, and Space there keeps the stored choice.
    const int checked = selectedIndex();
    if (checked >= 0)
        optChipSize[checked]->setFocus(Qt::ActiveWindowFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
    QDialog::showEvent(event);
}
