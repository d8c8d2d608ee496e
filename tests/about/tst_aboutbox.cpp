// SPDX-License-Identifier: MIT
#include "about/aboutbox.h"
#include "about/versioninfo.h"
#include "about/webemail.h"
#include "platform/gui/dialogplacement.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

// The list reaches past http and https so that a mailto, ftp, file or javascript address that is
// opened by mistake lands in the catcher and is counted, instead of going to the desktop.
const QStringList kSchemes = {QStringLiteral("http"),   QStringLiteral("https"),
                              QStringLiteral("mailto"), QStringLiteral("ftp"),
                              QStringLiteral("file"),   QStringLiteral("javascript")};

// A label that is not found gives a text such as "<no lblVersion>", so the failing comparison
// names the missing child and no null pointer is read.
QString LabelText(const QWidget& box, const char* name) {
    const auto* label = box.findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

// Stands in for the desktop's handler of every scheme the tests use, so no browser opens.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // QDesktopServices calls the receiver through the meta-object by the name "open", so that
    // method must stay a slot taking one QUrl. A scheme has one handler in the whole process: a
    // second catcher alive at the same time would take the links away from the first.
    LinkCatcher() {
        for (const QString& scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handlers are process-wide, so they are removed here to end the redirection together with
    // the test that asked for it.
    ~LinkCatcher() override {
        for (const QString& scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // The addresses in the order they were opened. Tests compare the count as well as the last
    // one, so a link opened twice by one action is noticed.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class TestAboutBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void versionRecord();
    void versionLabel_data();
    void versionLabel();
    void oemCopyright_data();
    void oemCopyright();
    void standardBoxTexts();
    void copyrightCentred();
    void oemBoxTexts();
    void boxPlacement_data();
    void boxPlacement();
    void linkClicks();
    void linkByKeyboard();
    void accessibleLinkAndLogo();
    void openWebLink_data();
    void openWebLink();
    void placement_data();
    void placement();
    void showAboutBox();
};

// Pins the numbers that the box tests below spell out as text, so a new version number has to be
// changed here and in the expected labels of both boxes.
void TestAboutBox::versionRecord() {
    QCOMPARE(VersionInfo::Major, 2);
    QCOMPARE(VersionInfo::Minor, 8);
    QCOMPARE(VersionInfo::Revision, 1000);
    const QString copyright = QString::fromUtf8(VersionInfo::LegalCopyright);
    // The first 20 UTF-16 units must be exactly the word, the sign, a blank and the two years: 9 +
    // 1 + 1 + 9 = 20. That is the length at which oemCopyrightText cuts, so the OEM box shows the
    // years in full and nothing after them.
    QVERIFY(QRegularExpression(QStringLiteral("^Copyright\u00A9 \\d{4}-\\d{4}$"))
                .match(copyright.left(20))
                .hasMatch());
}

// The minor number is padded to two digits and the revision to four, as minimum widths only: 8
// becomes 08 and 7 becomes 0007, while 345 and 65535 keep all their digits.
void TestAboutBox::versionLabel_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("text");
    QTest::newRow("this build") << 2 << 8 << 1000 << "Version 2.08 (Build 2.08.1000)";
    QTest::newRow("two-digit minor") << 2 << 10 << 1000 << "Version 2.10 (Build 2.10.1000)";
    QTest::newRow("short revision") << 2 << 8 << 7 << "Version 2.08 (Build 2.08.0007)";
    QTest::newRow("zeros") << 0 << 0 << 0 << "Version 0.00 (Build 0.00.0000)";
    QTest::newRow("long numbers kept whole")
        << 12 << 345 << 65535 << "Version 12.345 (Build 12.345.65535)";
}

void TestAboutBox::versionLabel() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, revision);
    QFETCH(QString, text);
    QCOMPARE(versionLabelText(major, minor, revision), text);
}

void TestAboutBox::oemCopyright_data() {
    QTest::addColumn<QString>("copyright");
    QTest::addColumn<QString>("text");
    QTest::newRow("this build") << QString::fromUtf8(VersionInfo::LegalCopyright)
                                << QStringLiteral("Copyright\u00A9 2004-2026.");
    QTest::newRow("maker dropped") << "Copyright (c) 1999-2004 Some Maker Inc."
                                   << "Copyright (c) 1999-2.";
    QTest::newRow("shorter shown whole") << "Copyright 2004"
                                         << "Copyright 2004.";
    QTest::newRow("exactly 20") << "Copyright\u00A9 2004-2026"
                                << "Copyright\u00A9 2004-2026.";
    // Nothing is left to cut, but the full stop is still added.
    QTest::newRow("empty") << ""
                           << ".";
    // The text before the emoji is 18 units long and the emoji takes two, so the pair ends exactly
    // at unit 20 and stays.
    QTest::newRow("whole character kept") << QStringLiteral("Copyright 2004-202\U0001F600 Maker")
                                          << QStringLiteral("Copyright 2004-202\U0001F600.");
    // The 20th unit is the first half of a character outside the basic plane.
    QTest::newRow("half character at the cut")
        << QStringLiteral("Copyright 2004-2026\U0001F600 Maker") << "Copyright 2004-2026.";
}

void TestAboutBox::oemCopyright() {
    QFETCH(QString, copyright);
    QFETCH(QString, text);
    QCOMPARE(oemCopyrightText(copyright), text);
}

// The box is not shown here, so its texts must be complete once the constructor has run.
void TestAboutBox::standardBoxTexts() {
    frmAbout box;
    QCOMPARE(box.windowTitle(), QStringLiteral("About Kestrova"));
    QCOMPARE(LabelText(box, "Label1"), QStringLiteral("Kestrova"));
    QCOMPARE(LabelText(box, "lblVersion"), QStringLiteral("Version 2.08 (Build 2.08.1000)"));
    QCOMPARE(LabelText(box, "lblComments"), QStringLiteral("Released 07/22/2004."));
    // This box shows the whole legal text; the OEM box shows only the cut form that
    // oemCopyrightText gives.
    QCOMPARE(LabelText(box, "lblCopyright"), QString::fromUtf8(VersionInfo::LegalCopyright));
    QCOMPARE(LabelText(box, "lblPartNumber"), QString::fromUtf8(VersionInfo::PartNumber));
    QCOMPARE(LabelText(box, "Label3"),
             QStringLiteral("For more product information, please visit us at:"));
    QCOMPARE(LabelText(box, "lblWebSite"), QStringLiteral("https://www.kestrova.example/"));
    const auto* logo = box.findChild<QLabel*>(QStringLiteral("imgLogo"));
    QVERIFY(logo && !logo->pixmap().isNull());
    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("cmdOK"))->text(), QStringLiteral("OK"));
    QVERIFY(box.findChild<QWidget*>(QStringLiteral("Frame1")));
}

// The copyright line is drawn centred in the box.
void TestAboutBox::copyrightCentred() {
    // The text's ink is measured in a picture of the box, because the label's own rectangle says
    // nothing about where the text stands inside it.
    frmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const auto* copyright = box.findChild<QLabel*>(QStringLiteral("lblCopyright"));
    // The label's rectangle is mapped to box coordinates, since the picture is taken of the whole
    // box.
    const QRect area(copyright->mapTo(&box, QPoint(0, 0)), copyright->size());
    const QImage image = box.grab().toImage();
    // The label's corner pixel is taken as the background, which holds as long as no glyph reaches
    // that corner.
    const QRgb background = image.pixel(area.topLeft());
    // The bounds start crossed over, left at the right edge and right at the left edge. Without
    // any ink they stay that way, and the check after the loops fails.
    int left = area.right();
    int right = area.left();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    QVERIFY(left < right);
    // The middle of the ink may be up to three pixels from the middle of the box: in a box 400
    // wide, ink from 101 to 303 has its middle at 202 and passes.
    QVERIFY2(
        qAbs((left + right) / 2 - box.width() / 2) <= 3,
        qPrintable(QStringLiteral("ink %1 to %2 in %3").arg(left).arg(right).arg(box.width())));
}

void TestAboutBox::oemBoxTexts() {
    frmAboutOEM box;
    QCOMPARE(box.windowTitle(), QStringLiteral("About Kestrova (OEM)"));
    QCOMPARE(LabelText(box, "lblVersion"), QStringLiteral("Version 2.08 (Build 2.08.1000)"));
    QCOMPARE(LabelText(box, "lblComments"), QStringLiteral("Released 07/22/2004."));
    QCOMPARE(LabelText(box, "lblCopyright"), QStringLiteral("Copyright\u00A9 2004-2026."));
    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("cmdOK"))->text(), QStringLiteral("OK"));
    // No maker identity: no logo, part number or web address.
    for (const char* name : {"Label1", "imgLogo", "lblPartNumber", "Label3", "lblWebSite"})
        QVERIFY2(!box.findChild<QWidget*>(QLatin1String(name)), name);
    // All labels are searched, not just the named ones, so the maker's name cannot come in through
    // a label this test does not know.
    for (const QLabel* label : box.findChildren<QLabel*>())
        QVERIFY2(!label->text().contains(QLatin1String("Kestrova Systems")),
                 qPrintable(label->text()));
}

// Every click opens the address again; the link keeps the visited colour.
void TestAboutBox::linkClicks() {
    // Declared before the box, the catcher is also destroyed after it, so it covers the box's
    // whole life.
    LinkCatcher catcher;
    frmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* link = box.findChild<QLabel*>(QStringLiteral("lblWebSite"));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    const QColor visited(255, 128, 255);
    // Checked before the first click, as otherwise the colour test in the loop could pass without
    // the click having changed anything.
    QVERIFY(link->palette().color(QPalette::WindowText) != visited);

    // The count must equal the number of the click, so both a link that works once only and one
    // that opens twice per click fail.
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(catcher.opened.size(), click);
        QCOMPARE(catcher.opened.last(), QUrl(QStringLiteral("https://www.kestrova.example/")));
        QCOMPARE(link->palette().color(QPalette::WindowText), visited);
    }
    QTest::mouseClick(link, Qt::RightButton);
    QCOMPARE(catcher.opened.size(), 2);

    // A text that is no web address is never handed to the desktop; the colour still changes.
    link->setText(QStringLiteral("file:///etc/passwd"));
    // The count staying at 2 also shows that a click uses the label's present text and not an
    // address remembered from before.
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(catcher.opened.size(), 2);
    QCOMPARE(link->palette().color(QPalette::WindowText), visited);
}

// OK has the focus when the box opens; Tab reaches the link, whose focus is drawn, and
// Enter or Space there opens it.
void TestAboutBox::linkByKeyboard() {
    LinkCatcher catcher;
    frmAbout box;
    box.show();
    // Waiting for the window to be active, not merely exposed, matters here: the application has a
    // focus widget only while one of its windows is active.
    QVERIFY(QTest::qWaitForWindowActive(&box));
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    auto* link = box.findChild<QLabel*>(QStringLiteral("lblWebSite"));
    QCOMPARE(QApplication::focusWidget(), ok);
    // Taken while OK still has the focus, to be compared with the picture of the focused link.
    const QImage unfocused = link->grab().toImage();

    QTest::keyClick(ok, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), link);
    QVERIFY(link->grab().toImage() != unfocused);
    QTest::keyClick(link, Qt::Key_Return);
    QTest::keyClick(link, Qt::Key_Space);
    QCOMPARE(catcher.opened.size(), 2);
    QCOMPARE(catcher.opened.last(), QUrl(QStringLiteral("https://www.kestrova.example/")));
    QVERIFY(box.isVisible()); // Enter on the link is not the box's OK

    // Tab goes from the link straight back to OK, so these two are the only stops in the box's tab
    // order.
    QTest::keyClick(link, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ok);
}

// Assistive tools see the web address as a link they can press, and the logo by name.
void TestAboutBox::accessibleLinkAndLogo() {
    LinkCatcher catcher;
    frmAbout box;
    // Qt keeps and owns the interfaces it returns, so the test does not delete them. The box need
    // not be shown for them to exist.
    QAccessibleInterface* link =
        QAccessible::queryAccessibleInterface(box.findChild<QLabel*>(QStringLiteral("lblWebSite")));
    QVERIFY(link);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("https://www.kestrova.example/"));
    QVERIFY(link->state().focusable);
    QAccessibleActionInterface* actions = link->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QVERIFY(!actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()).isEmpty());
    // Pressing through the accessibility interface has to open the address just as a click does,
    // hence one address in the catcher.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(catcher.opened.size(), 1);

    QAccessibleInterface* logo =
        QAccessible::queryAccessibleInterface(box.findChild<QLabel*>(QStringLiteral("imgLogo")));
    QVERIFY(logo);
    QCOMPARE(logo->role(), QAccessible::Graphic);
    QCOMPARE(logo->text(QAccessible::Name), QStringLiteral("Kestrova logo"));
}

// Accepted is an http or https address with a host. The scheme may be in upper case and blanks
// around the address are ignored, but a missing scheme is not filled in, so the plain text row is
// refused.
void TestAboutBox::openWebLink_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://www.kestrova.example/" << true;
    QTest::newRow("http with path") << "http://www.kestrova.example/support?x=1" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://www.kestrova.example/" << true;
    QTest::newRow("blanks around") << "  https://www.kestrova.example/ " << true;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("plain text") << "www.kestrova.example" << false;
    QTest::newRow("mail") << "mailto:service@kestrova.example" << false;
    QTest::newRow("ftp") << "ftp://ftp.kestrova.example/" << false;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
}

void TestAboutBox::openWebLink() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    LinkCatcher catcher;
    QCOMPARE(WebEmail::openWebLink(address), opened);
    // The return value and the effect must agree: true means handed over exactly once, false means
    // nothing was handed over.
    QCOMPARE(catcher.opened.size(), opened ? 1 : 0);
}

// The left edge centres the box on the screen: (1280 - 400) / 2 = 440. The top is the main
// window's top plus 1000 twips, at 1440 twips to the inch: 100 + 66.7 gives 167 at 96 dpi, 100 +
// 100 gives 200 at 144 dpi.
void TestAboutBox::placement_data() {
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<QPoint>("position");
    const QRect screen(0, 0, 1280, 1024);
    // 1000 twips are 66.7 pixels at 96 dpi.
    QTest::newRow("96 dpi") << QRect(100, 100, 600, 400) << screen << QSize(400, 300) << 96.0
                            << QPoint(440, 167);
    QTest::newRow("144 dpi") << QRect(100, 100, 600, 400) << screen << QSize(400, 300) << 144.0
                             << QPoint(440, 200);
    // A main window that starts above the screen is counted as it is: -20 + 50 = 30.
    QTest::newRow("72 dpi") << QRect(100, -20, 600, 400) << screen << QSize(400, 300) << 72.0
                            << QPoint(440, 30);
    QTest::newRow("main window position ignored for left")
        << QRect(900, 10, 300, 200) << screen << QSize(300, 100) << 96.0 << QPoint(490, 77);
    // The screen's own offset counts: 1280 + (1920 - 400) / 2 = 2040, and 300 + 66.7 rounds to
    // 367.
    QTest::newRow("second screen") << QRect(2000, 300, 600, 400) << QRect(1280, 0, 1920, 1080)
                                   << QSize(400, 300) << 96.0 << QPoint(2040, 367);
}

void TestAboutBox::placement() {
    QFETCH(QRect, mainFrame);
    QFETCH(QRect, screen);
    QFETCH(QSize, box);
    QFETCH(qreal, dpi);
    QFETCH(QPoint, position);
    QCOMPARE(dialogPlacement(mainFrame, screen, box, dpi), position);
}

void TestAboutBox::boxPlacement_data() {
    QTest::addColumn<bool>("oem");
    QTest::newRow("standard") << false;
    QTest::newRow("OEM") << true;
}

// Both boxes place themselves below the main window's top edge, centred on its screen.
void TestAboutBox::boxPlacement() {
    QFETCH(bool, oem);
    QWidget mainWindow;
    mainWindow.setGeometry(150, 90, 500, 300);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    // The box gets no parent that would delete it, so the test owns it.
    std::unique_ptr<QDialog> box;
    if (oem)
        box = std::make_unique<frmAboutOEM>(&mainWindow);
    else
        box = std::make_unique<frmAbout>(&mainWindow);
    QVERIFY(!box->parentWidget());
    QScreen* screen = mainWindow.screen();
    // The position is read without showing the box, so it must be set during construction. The
    // window frame does not exist yet, which is why the expected place is worked out from the
    // plain size.
    QCOMPARE(box->pos(), dialogPlacement(mainWindow.frameGeometry(), screen->geometry(),
                                         box->size(), screen->logicalDotsPerInchY()));
}

// The edition's box opens modally, without an owner, below the main window's top edge.
void TestAboutBox::showAboutBox() {
    QWidget mainWindow;
    mainWindow.setGeometry(120, 80, 500, 300);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    // These are filled in while the box is open and compared after showAboutBox has returned, when
    // the box can no longer be asked.
    QByteArray seen;
    QPoint seenAt;
    QPoint expected;
    bool ownerless = false;
    int frameExtra = 0;
    // The timer has to be set before the modal call, which does not return until the box closes.
    // It fires inside the box's own event loop, reads the values and ends that loop by clicking
    // OK.
    QTimer::singleShot(0, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box) {
            seen = box->metaObject()->className();
            ownerless = box->parentWidget() == nullptr;
            seenAt = box->pos();
            frameExtra = box->frameGeometry().width() - box->width();
            QScreen* screen = mainWindow.screen();
            expected = dialogPlacement(mainWindow.frameGeometry(), screen->geometry(),
                                       box->frameGeometry().size(), screen->logicalDotsPerInchY());
            box->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
        }
    });
    // Closes whatever is left open should the box not be found, so a failure cannot hang.
    QTimer::singleShot(10000, this, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    ::showAboutBox(&mainWindow);

#if defined(KESTROVA_OEM) && KESTROVA_OEM
    // The class name is compared first: had no box been found, it would be empty and the test
    // would stop here, before the unset positions are compared with each other.
    QCOMPARE(seen, QByteArray("frmAboutOEM"));
#else
    QCOMPARE(seen, QByteArray("frmAbout"));
#endif
    QVERIFY(ownerless);
    // The top does not depend on the size of the box, so unlike the left edge it must match
    // exactly.
    QCOMPARE(seenAt.y(), expected.y());
    // The window frame is not known before the box is shown, so its centre may be off by
    // half the frame's width.
    QVERIFY2(qAbs(seenAt.x() - expected.x()) <= frameExtra / 2,
             qPrintable(QStringLiteral("%1 for %2").arg(seenAt.x()).arg(expected.x())));
}

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
