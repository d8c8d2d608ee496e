// SPDX-License-Identifier: MIT
#include "about/aboutbox.h"

#include "about/linklabel.h"
#include "about/logo.h"
#include "about/versioninfo.h"
#include "about/webemail.h"
#include "platform/gui/dialogplacement.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The boxes keep one width, so their placement does not depend on the texts filled in.
constexpr int BoxWidth = 400;
// The OEM box shows three short texts and neither logo nor link, so it is narrower.
constexpr int OemBoxWidth = 340;
// In logical pixels; kestrovaLogo() multiplies it by the screen's device pixel ratio.
constexpr int LogoSize = 64;
const QColor LinkColor(0, 0, 255);
const QColor VisitedLinkColor(255, 128, 255);

// Changes a copy of the label's own palette, so every role except the text colour keeps its value.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Labels keep the application's default font, the desktop's own dialog face.
QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // The boxes have a fixed width, so a long text has to wrap and add height instead of being cut
    // off.
    label->setWordWrap(true);
    return label;
}

// As the default button it also reacts to Enter. accept() ends the exec() loop in showAboutBox(),
// which is what closes the box.
QPushButton* makeOkButton(QDialog* box) {
    auto* button = new QPushButton(QStringLiteral("OK"), box);
    button->setObjectName(QStringLiteral("cmdOK"));
    button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, box, &QDialog::accept);
    return button;
}

QFrame* makeFrame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

// The stretch takes all spare width and pushes the button to the right edge. The row has no parent
// until the caller's addLayout() takes ownership of it.
QHBoxLayout* buttonRow(QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    return row;
}

// The box keeps its width; its height is what the wrapped labels need at that width, so a
// large font makes the box taller instead of cutting off second lines.
void fitHeightToTexts(QDialog* box) {
    // Polished first: the style's fonts and margins decide the height. The inner layouts are
    // brought up to date before the box's own, which otherwise works from the heights they
    // had before the texts were filled in.
    box->ensurePolished();
    for (QWidget* child : box->findChildren<QWidget*>()) {
        if (child->layout())
            child->layout()->activate();
    }
    QLayout* layout = box->layout();
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(box->width())
                                                   : layout->totalSizeHint().height();
    box->setMinimumHeight(height);
    box->resize(box->width(), height);
}

void prepareBox(QDialog* box, const QString& title, int width) {
    box->setWindowTitle(title);
    box->setWindowModality(Qt::ApplicationModal);
    box->setFixedWidth(width);
    fitHeightToTexts(box);
}

QString versionText() {
    return versionLabelText(VersionInfo::Major, VersionInfo::Minor, VersionInfo::Revision);
}

} // namespace

// The widths given to arg() are minimums: short numbers are padded with zeros, longer ones are
// never cut. For example 2, 12 and 7 give "Version 2.12 (Build 2.12.0007)".
QString versionLabelText(int major, int minor, int revision) {
    const QString majorMinor = QString::number(major) + QLatin1Char('.') +
                               QStringLiteral("%1").arg(minor, 2, 10, QLatin1Char('0'));
    return QStringLiteral("Version ") + majorMinor + QStringLiteral(" (Build ") + majorMinor +
           QLatin1Char('.') + QStringLiteral("%1").arg(revision, 4, 10, QLatin1Char('0')) +
           QLatin1Char(')');
}

QString oemCopyrightText(const QString& text) {
    // Counted on VersionInfo::LegalCopyright: 9 letters, 1 sign, 1 blank and 9 characters of years
    // make 20. Changing the wording or the year format there means changing this number too.
    constexpr int KeptLength = 20; // the word, the sign, a blank and the year range
    QString head = text.left(KeptLength);
    // Never keep half of a character that needs two UTF-16 units.
    if (head.size() == KeptLength && head.back().isHighSurrogate())
        head.chop(1);
    // A text shorter than the limit is kept whole and still gets the full stop, so an empty text
    // gives just ".".
    return head + QLatin1Char('.');
}

// mainWindow is not handed to QDialog, so the box gets no parent. The controls must exist before
// prepareBox() measures them and Form_Load() fills them.
frmAbout::frmAbout(const QWidget* mainWindow) {
    setObjectName(QStringLiteral("frmAbout"));
    buildControls();
    prepareBox(this, QStringLiteral("About Kestrova"), BoxWidth);
    Form_Load(mainWindow);
}

void frmAbout::buildControls() {
    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("Kestrova"), this);
    QFont large = Label1->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    large.setBold(true);
    Label1->setFont(large);
    imgLogo = makeLabel(QStringLiteral("imgLogo"), QString(), this);
    imgLogo->setPixmap(kestrovaLogo(LogoSize, devicePixelRatioF()));
    imgLogo->setAccessibleName(QStringLiteral("Kestrova logo"));

    QFrame* frame = makeFrame(this);
    lblVersion = makeLabel(QStringLiteral("lblVersion"), QStringLiteral("Version"), frame);
    lblComments = makeLabel(QStringLiteral("lblComments"), QStringLiteral("Comments"), frame);
    lblCopyright = makeLabel(QStringLiteral("lblCopyright"), QStringLiteral("Copyright"), frame);
    lblPartNumber = makeLabel(QStringLiteral("lblPartNumber"),
                              QString::fromUtf8(VersionInfo::PartNumber), frame);
    Label3 = makeLabel(QStringLiteral("Label3"),
                       QStringLiteral("For more product information, please visit us at:"), frame);
    lblWebSite = new LinkLabel(QString::fromUtf8(VersionInfo::WebSite), frame);
    lblWebSite->setObjectName(QStringLiteral("lblWebSite"));
    QFont underlined = lblWebSite->font();
    underlined.setUnderline(true);
    lblWebSite->setFont(underlined);
    setTextColor(lblWebSite, LinkColor);
    connect(lblWebSite, &LinkLabel::clicked, this, &frmAbout::lblWebSiteClick);

    auto* labels = new QVBoxLayout(frame);
    for (QLabel* label : {lblVersion, lblComments, lblCopyright, lblPartNumber, Label3,
                          static_cast<QLabel*>(lblWebSite)}) {
        label->setAlignment(Qt::AlignHCenter);
        labels->addWidget(label);
    }
    cmdOK = makeOkButton(this);
    // OK keeps the focus when the box opens; Tab moves on to the link.
    cmdOK->setFocus();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1, 0, Qt::AlignHCenter);
    layout->addWidget(imgLogo, 0, Qt::AlignHCenter);
    layout->addWidget(frame);
    layout->addLayout(buttonRow(cmdOK));
}

void frmAbout::Form_Load(const QWidget* mainWindow) {
    PlaceBelowMainWindow(this, mainWindow);
    lblVersion->setText(versionText());
    lblComments->setText(QString::fromUtf8(VersionInfo::Comments));
    // The whole copyright line, centred in the box.
    lblCopyright->setText(QString::fromUtf8(VersionInfo::LegalCopyright));
    fitHeightToTexts(this);
}

void frmAbout::lblWebSiteClick() {
    // Whether the desktop could open the address is not reported: the box has no error.
    WebEmail::openWebLink(lblWebSite->text());
    // The colour changes even when the address was refused. It lasts as long as this box; the next
    // one starts with LinkColor again.
    setTextColor(lblWebSite, VisitedLinkColor);
}

frmAboutOEM::frmAboutOEM(const QWidget* mainWindow) {
    setObjectName(QStringLiteral("frmAboutOEM"));
    buildControls();
    prepareBox(this, QStringLiteral("About Kestrova (OEM)"), OemBoxWidth);
    Form_Load(mainWindow);
}

// The members share their names with those of frmAbout but belong to this class alone. The labels
// keep QLabel's default left alignment.
void frmAboutOEM::buildControls() {
    QFrame* frame = makeFrame(this);
    lblVersion = makeLabel(QStringLiteral("lblVersion"), QStringLiteral("Version"), frame);
    lblComments = makeLabel(QStringLiteral("lblComments"), QStringLiteral("Comments"), frame);
    lblCopyright = makeLabel(QStringLiteral("lblCopyright"), QStringLiteral("Copyright"), frame);
    auto* labels = new QVBoxLayout(frame);
    labels->addWidget(lblVersion);
    labels->addWidget(lblComments);
    labels->addWidget(lblCopyright);
    cmdOK = makeOkButton(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttonRow(cmdOK));
}

void frmAboutOEM::Form_Load(const QWidget* mainWindow) {
    PlaceBelowMainWindow(this, mainWindow);
    lblVersion->setText(versionText());
    lblComments->setText(QString::fromUtf8(VersionInfo::Comments));
    lblCopyright->setText(oemCopyrightText(QString::fromUtf8(VersionInfo::LegalCopyright)));
    fitHeightToTexts(this);
}

void showAboutBox(QWidget* mainWindow) {
#if defined(KESTROVA_OEM) && KESTROVA_OEM
    frmAboutOEM box(mainWindow);
#else
    frmAbout box(mainWindow);
#endif
    // Blocks in its own event loop until the box is closed. The box lives on the stack, so it and
    // its child controls are destroyed on return.
    box.exec();
}
