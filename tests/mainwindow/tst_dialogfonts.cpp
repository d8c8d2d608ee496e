// SPDX-License-Identifier: MIT
#include "about/aboutbox.h"
#include "activitylog/activitylog.h"
#include "activitylog/gui/frmactivity.h"
#include "activitylog/gui/frmactivityfind.h"
#include "imageinfo/gui/frmfilecompare.h"
#include "imageinfo/gui/summarypanel.h"
#include "mainwindow/frmchipselect.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/statuslabel.h"
#include "platform/serialport.h"
#include "portfixture.h"
#include "ports/frmcomportsetting.h"
#include "support/imagebuilder.h"
#include "support/testfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// The text as drawn: a mnemonic marker "&" is not shown, "&&" is shown as "&".
QString shownText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps what follows it: "&1Mbit" gives "1Mbit", and "A && B" gives
        // "A & B" because the second "&" is copied without being looked at as a marker. A single
        // "&" at the very end has nothing to mark and stays.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

QString describe(const QWidget* widget, const QString& text, const QRect& need, const QRect& room) {
    return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
        .arg(widget->objectName(), text)
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

// Compares sizes, not positions; a text exactly as large as its room fits.
bool fits(const QRect& need, const QRect& room) {
    return need.width() <= room.width() && need.height() <= room.height();
}

// The room the style gives a button's caption.
QRect captionRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // Radio buttons and check boxes draw their indicator beside the caption, so the style leaves
    // them other room than a push button of the same size. Asking for the wrong element would
    // measure the wrong rectangle.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (button->inherits("QRadioButton"))
        element = QStyle::SE_RadioButtonContents;
    else if (button->inherits("QCheckBox"))
        element = QStyle::SE_CheckBoxContents;
    return button->style()->subElementRect(element, &option, button);
}

// Every text of the window that is cut: a label's text that needs more room than its
// contents, a caption wider or taller than the room the style gives it, a group title wider
// than its group, a list entry wider than the list's field, and a control that reaches out of
// the widget holding it.
QStringList cutTexts(const QWidget& window) {
    // Stays empty when nothing is cut. The window's descendants at all depths are looked at, not
    // the window itself.
    QStringList cut;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // Asks whether the widget would show along with the window, so parts hidden on purpose are
        // not measured.
        if (!widget->isVisibleTo(&window))
            continue;
        const QWidget* holder = widget->parentWidget();
        // geometry() is in the holder's coordinates, hence the comparison with its rect(). Other
        // kinds of widget are left out: the contents of a scroll area, for one, may rightly be
        // larger than the viewport holding them.
        if (holder && !holder->rect().contains(widget->geometry()) &&
            (qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget)))
            cut << widget->objectName() + QStringLiteral(" reaches out of ") + holder->objectName();
        const QFontMetrics metrics = widget->fontMetrics();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            // boundingRect() takes alignment and text flags in one int.
            int flags = int(label->alignment());
            // Without this flag a wrapped label would be measured as one long line and reported as
            // cut.
            if (label->wordWrap())
                flags |= Qt::TextWordWrap;
            // A label treats "&" as a marker only when it has a buddy; otherwise the character is
            // drawn and needs its width.
            if (label->buddy())
                flags |= Qt::TextShowMnemonic;
            const QRect room = label->contentsRect();
            // Wrapped text is broken at the room's width, so too much of it shows up as too great
            // a height.
            const QRect need = metrics.boundingRect(room, flags, label->text());
            if (!fits(need, room))
                cut << describe(label, label->text(), need, room);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            const QString text = shownText(button->text());
            const QRect room = captionRoom(button);
            const QRect need(0, 0, metrics.horizontalAdvance(text), metrics.height());
            if (!text.isEmpty() && !fits(need, room))
                cut << describe(button, text, need, room);
        } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            const QString title = shownText(group->title());
            const QRect need(0, 0, metrics.horizontalAdvance(title), metrics.height());
            if (need.width() > group->width())
                cut << describe(group, title, need, group->rect());
        } else if (const auto* list = qobject_cast<const QComboBox*>(widget)) {
            QStyleOptionComboBox option;
            option.initFrom(list);
            // The style gives an editable list a different field. Just the entry now chosen is
            // measured, not the whole list.
            option.editable = list->isEditable();
            const QRect room = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, list);
            const QRect need(0, 0, metrics.horizontalAdvance(list->currentText()),
                             metrics.height());
            if (!fits(need, room))
                cut << describe(list, list->currentText(), need, room);
        }
    }
    return cut;
}

} // namespace

// The dialogs at a large font and no scaling, as a user with poor sight sets the desktop: no
// text of theirs may be cut.
class TestDialogFonts : public QObject {
    Q_OBJECT

private:
    // Holds the image file and, unless KESTROVA_HOME is already set, serves as the program's home;
    // it is deleted with the test object.
    QTemporaryDir home;
    std::unique_ptr<PortSetup> ports;
    SerialPortControl port;
    // The chip size dialog writes to the count it is given, so the count lives here, longer than
    // the window.
    qint16 blocks = 0;
    QString image;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void nothingCut_data();
    void nothingCut();
};

void TestDialogFonts::initTestCase() {
    QVERIFY(home.isValid());
    // A home set from outside wins. This comes before the ports, the log and the image are made,
    // so that all later code sees the same home.
    if (qEnvironmentVariableIsEmpty("KESTROVA_HOME"))
        qputenv("KESTROVA_HOME", home.path().toUtf8());
    // The font is large: 9 points take 18 pixels.
    QVERIFY(QApplication::font().pixelSize() >= 18 ||
            QFontMetrics(QApplication::font()).height() >= 18);
    ports = std::make_unique<PortSetup>(QList<int>{3, 12});
    port.setCommPort(3);
    QVERIFY(
        writeFile(ActivityLog::logPath(),
                  crlfLines({QStringLiteral("/home/tech/images/unit_a.bin"),
                             QStringLiteral("Flashed: 03/07/2026 2:05:09 PM"),
                             QStringLiteral("Elapsed time: 01:02"),
                             QStringLiteral("Status: Programming was completed successfully.")})));
    image = home.filePath(QStringLiteral("mux.bin"));
    QVERIFY(ImageBuilder::writeFile(image, ImageBuilder(262144)
                                               .pattern(3)
                                               .signature("C0DE0149")
                                               .infoHeader(1, 2, 5, "MX-16", "2024-03-01", 'F')
                                               .crcTrailer()
                                               .bytes()));
}

void TestDialogFonts::cleanupTestCase() {
    ports.reset();
}

void TestDialogFonts::nothingCut_data() {
    QTest::addColumn<QString>("dialog");
    // Each name picks its branch in nothingCut() and, with dashes for spaces, names the picture. A
    // name without a branch there ends in the last else and shows the summary panel, so a new
    // dialog needs both.
    for (const char* name : {"chip size", "activity log", "find", "about", "about OEM",
                             "file compare", "COM port settings", "summary panel", "main window"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestDialogFonts::nothingCut() {
    QFETCH(QString, dialog);
    // Declared before window so that it is destroyed after it: the find dialog is given a pointer
    // to this activity window.
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<QWidget> window;
    if (dialog == QLatin1String("chip size")) {
        window = std::make_unique<frmChipSelect>(blocks, nullptr);
    } else if (dialog == QLatin1String("activity log")) {
        auto viewer = std::make_unique<frmActivity>();
        viewer->loadLog();
        window = std::move(viewer);
    } else if (dialog == QLatin1String("find")) {
        owner = std::make_unique<frmActivity>();
        window = std::make_unique<frmActivityFind>(static_cast<frmActivity*>(owner.get()));
    } else if (dialog == QLatin1String("about")) {
        window = std::make_unique<frmAbout>();
    } else if (dialog == QLatin1String("about OEM")) {
        window = std::make_unique<frmAboutOEM>();
    } else if (dialog == QLatin1String("file compare")) {
        window = std::make_unique<frmFileCompare>();
    } else if (dialog == QLatin1String("COM port settings")) {
        window = std::make_unique<frmCOMPortSetting>(port, nullptr);
    } else if (dialog == QLatin1String("main window")) {
        window = std::make_unique<frmMain>();
    } else {
        auto panel = std::make_unique<SummaryPanel>();
        // Fails the row if the image cannot be shown; a panel without its texts would have little
        // to measure.
        QVERIFY(panel->ShowFileInfo(image, false));
        window = std::move(panel);
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The picture, for a person to look at: set KESTROVA_PICTURE_DIR to keep it.
    const QString pictures = qEnvironmentVariable("KESTROVA_PICTURE_DIR");
    // Saved before anything is measured, so a failing row leaves its picture too. replace()
    // changes dialog itself, "chip size" to "chip-size", so from here on the window's type tells
    // which one it is.
    if (!pictures.isEmpty())
        QVERIFY(window->grab().save(QDir(pictures).filePath(
            dialog.replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".png"))));
    QStringList cut = cutTexts(*window);
    // Null for every window but the main one, so the other rows skip this part.
    if (auto* main = qobject_cast<frmMain*>(window.get())) {
        // The status line fits the longest lines of a run, beside the longest timing text.
        main->findChild<StatusLabel*>(QStringLiteral("lblTiming"))
            ->setText(QStringLiteral("Timeout: 60 seconds"));
        for (const QString& text : {QStringLiteral("Waiting for response from Multiplexer..."),
                                    QStringLiteral("Getting ready to start programming..."),
                                    QStringLiteral("Programming was completed successfully."),
                                    QStringLiteral("Sending block 32767 of 32767 blocks"),
                                    QStringLiteral("Verifying block 32767 of 32767 blocks")}) {
            // The whole window is measured again after each text, as a longer line can also
            // squeeze its neighbours. Results add up: a text cut throughout is listed six times,
            // once from above and once for each of the five lines.
            main->findChild<StatusLabel*>(QStringLiteral("lblStatus"))->showText(text);
            cut += cutTexts(*window);
        }
        if (!pictures.isEmpty())
            QVERIFY(
                window->grab().save(QDir(pictures).filePath(QStringLiteral("main-status.png"))));
        // A caption keeps some room from its button's edges.
        for (const auto* button : window->findChildren<QPushButton*>()) {
            const int spare = button->width() -
                              button->fontMetrics().horizontalAdvance(shownText(button->text()));
            if (button->isVisibleTo(window.get()) && spare < button->fontMetrics().height())
                cut << button->objectName() + QStringLiteral(" caption touches its edges");
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

// Written out instead of using QTEST_MAIN because both variables have to be set before
// QApplication is constructed, which reads them as it starts.
int main(int argc, char** argv) {
    // At 144 dpi a font of 9 points takes 9 * 144 / 72 = 18 pixels, the size initTestCase()
    // insists on.
    qputenv("QT_FONT_DPI", "144");
    // With scaling on, widgets could grow along with the text and hide sizes that are too small
    // for it.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // Created after app and so destroyed before it, with all it still holds.
    TestDialogFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogfonts.moc"
