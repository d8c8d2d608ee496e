// SPDX-License-Identifier: MIT
#include "barpixels.h"
#include "widgets/percentbar.h"

#include <QFontMetrics>
#include <QPalette>
#include <QTest>

#include <memory>

using namespace BarPixels;

namespace {

// Sentinel for MakeBar: passing it leaves the caption unset, so the bar falls back on its object
// name. An empty or omitted caption is different, because it is really set and leaves the bar
// without text.
const char* kDefaultCaption = "<default>";

// A shown bar in known colours and a two-colour font; value 0 until the test sets one.
std::unique_ptr<PercentBar> MakeBar(const QString& caption = QString()) {
    // The object name doubles as the default caption. "PercentBar1" contains "Bar", so a bar made
    // with kDefaultCaption shows its percentage as text.
    auto bar = std::make_unique<PercentBar>();
    bar->setObjectName(QStringLiteral("PercentBar1"));
    bar->resize(kWidth, kHeight);
    bar->setFont(SharpFont(18));
    bar->setForeColor(kFore);
    bar->setBackColor(kBack);
    if (caption != QLatin1String(kDefaultCaption))
        bar->setCaption(caption);
    // Showing comes last because it draws the bar, while a change of font, fore colour or caption
    // does not. Settings made after this point stay invisible until the next trigger.
    bar->show();
    return bar;
}

// Applies "max=3;value=1"-style steps in order; "redraw" sets BackColor to itself.
void Apply(PercentBar& bar, const QString& steps) {
    // Order matters, since each setter checks its number against the state left by the earlier
    // steps: "min=10;max=10" is a refused maximum only because min is already 10.
    for (const QString& step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = step.section(QLatin1Char('='), 0, 0);
        // A step without "=", such as "redraw", yields an empty section here and so 0, which its
        // branch does not use.
        const int number = step.section(QLatin1Char('='), 1).toInt();
        if (name == QLatin1String("max"))
            bar.setMax(number);
        else if (name == QLatin1String("min"))
            bar.setMin(number);
        else if (name == QLatin1String("value"))
            bar.setValue(number);
        else if (name == QLatin1String("redraw"))
            bar.setBackColor(bar.BackColor());
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

} // namespace

// Qt Test runs the private slots in turn and calls each once per row of the slot with the same
// name plus _data. The early tests check the text rule and the property checks without painting;
// the later ones grab the widget and compare pixels, relying on MakeBar for known colours, size
// and font.
class TestPercentBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void percentText_data();
    void percentText();
    void acceptance_data();
    void acceptance();
    void defaults();
    void barWidth_data();
    void barWidth();
    void frame_data();
    void frame();
    void coveredTextSwapsColours();
    void textShown_data();
    void textShown();
    void drawsOnlyWhenTriggered_data();
    void drawsOnlyWhenTriggered();
    void triggers_data();
    void triggers();
    void tinySizes_data();
    void tinySizes();
};

// The expected texts follow from value * 100 / max rounded up, with values above max counted as
// max. A caption containing "Bar" is replaced by the percentage; other captions come back as they
// are.
void TestPercentBar::percentText_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << "PercentBar1" << 0 << 100 << "0%";
    QTest::newRow("half") << "PercentBar1" << 50 << 100 << "50%";
    QTest::newRow("full") << "PercentBar1" << 100 << 100 << "100%";
    // 100 / 3 is 33.33, so rounding to the nearest would give 33 and rounding up gives 34.
    QTest::newRow("third rounds up") << "PercentBar1" << 1 << 3 << "34%";
    QTest::newRow("two thirds rounds up") << "PercentBar1" << 2 << 3 << "67%";
    QTest::newRow("negative value") << "PercentBar1" << -5 << 100 << "-5%";
    QTest::newRow("above max counts as max") << "PercentBar1" << 150 << 100 << "100%";
    QTest::newRow("large max") << "PercentBar1" << 500 << 1000 << "50%";
    // 1638400 / 32767 is just above 50, which rounds up to 51. The product does not fit in 16
    // bits, so the calculation needs a wider type.
    QTest::newRow("largest max") << "PercentBar1" << 16384 << 32767 << "51%";
    // The quotient is about -100.003. Rounding up moves towards zero here and gives -100, whereas
    // rounding away from zero would give -101.
    QTest::newRow("widest span") << "PercentBar1" << -32768 << 32767 << "-100%";
    QTest::newRow("trigger anywhere") << "My Bar text" << 7 << 100 << "7%";
    QTest::newRow("trigger is case sensitive") << "progress bar" << 7 << 100 << "progress bar";
    QTest::newRow("caption") << "Please wait..." << 100 << 100 << "Please wait...";
    QTest::newRow("empty caption") << "" << 10 << 100 << "";
    // A maximum of 0 must not lead to a division. The function is called directly here because
    // setMax refuses 0.
    QTest::newRow("no maximum") << "PercentBar1" << 0 << 0 << "0%";
}

void TestPercentBar::percentText() {
    QFETCH(QString, caption);
    QFETCH(int, value);
    QFETCH(int, max);
    QFETCH(QString, text);
    QCOMPARE(percentBarText(caption, value, max), text);
}

// The three numbers are the properties expected after all steps have run. A refused step must
// leave its property at the previous value, not clamp it or reset it.
void TestPercentBar::acceptance_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("value");
    QTest::newRow("max 0 ignored") << "max=0" << 100 << 0 << 0;
    QTest::newRow("negative max ignored") << "max=-1" << 100 << 0 << 0;
    QTest::newRow("max accepted") << "max=3" << 3 << 0 << 0;
    QTest::newRow("max equal to min ignored") << "min=10;max=10" << 100 << 10 << 0;
    QTest::newRow("max below min ignored") << "min=10;max=5" << 100 << 10 << 0;
    QTest::newRow("max beyond 16 bits ignored") << "max=40000" << 100 << 0 << 0;
    // Lowering max does not pull value down, so value may exceed max afterwards. The barWidth rows
    // cover how such a bar is drawn.
    QTest::newRow("max below value kept") << "value=80;max=50" << 50 << 0 << 80;
    QTest::newRow("min equal to max ignored") << "min=100" << 100 << 0 << 0;
    QTest::newRow("negative min ignored") << "min=-1" << 100 << 0 << 0;
    // Raising min leaves the value of 0 below it. Min limits what max may become, not what value
    // may be.
    QTest::newRow("min accepted") << "min=99" << 100 << 99 << 0;
    QTest::newRow("value above max ignored") << "value=30;value=101" << 100 << 0 << 30;
    QTest::newRow("value equal to max") << "value=100" << 100 << 0 << 100;
    QTest::newRow("negative value accepted") << "value=-5" << 100 << 0 << -5;
    QTest::newRow("value below min accepted") << "min=20;value=5" << 100 << 20 << 5;
    // The first step stores 7 so that a refusal can be told from a reset to 0.
    QTest::newRow("value beyond 16 bits ignored") << "value=7;value=-40000" << 100 << 0 << 7;
}

// The bar is never shown, so the setters must also work on a widget that has no window on screen.
void TestPercentBar::acceptance() {
    QFETCH(QString, steps);
    PercentBar bar;
    Apply(bar, steps);
    QFETCH(int, max);
    QFETCH(int, min);
    QFETCH(int, value);
    QCOMPARE(bar.Max(), max);
    QCOMPARE(bar.Min(), min);
    QCOMPARE(bar.Value(), value);
}

void TestPercentBar::defaults() {
    QWidget container;
    // An explicit size makes the inherited font recognisable, so a bar that kept the application
    // font would fail the comparison below.
    QFont containerFont = SharpFont(13);
    container.setFont(containerFont);
    PercentBar bar(&container);
    // The name is given after construction, so the default caption has to follow a later name and
    // cannot be a copy taken in the constructor.
    bar.setObjectName(QStringLiteral("PercentBar7"));
    QCOMPARE(bar.Caption(), QStringLiteral("PercentBar7"));
    QCOMPARE(bar.Max(), 100);
    QCOMPARE(bar.Min(), 0);
    QCOMPARE(bar.Value(), 0);
    QCOMPARE(bar.font(), containerFont);
    QCOMPARE(bar.BackColor(), bar.palette().color(QPalette::Button));
    QCOMPARE(bar.ForeColor(), bar.palette().color(QPalette::ButtonText));
    // With neither a caption nor an object name, the caption is the plain class name.
    QCOMPARE(PercentBar().Caption(), QStringLiteral("PercentBar"));
}

// The expected column is twice the rounded-up percentage, cut off at 198, the last column inside
// the outline. For example, 1 of 3 is 34 %, which ends the bar at 68.
void TestPercentBar::barWidth_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("barEnd"); // last bar column; 1 means no bar
    QTest::newRow("0") << "value=0" << 1;
    QTest::newRow("1") << "value=1" << 2;
    QTest::newRow("50") << "value=50" << 100;
    QTest::newRow("99") << "value=99" << 198;
    // The bar would end at 200, but the outline and the right edge cover columns 199 and 200. That
    // makes 99 % and 100 % look the same.
    QTest::newRow("100 reaches the outline") << "value=100" << 198;
    QTest::newRow("negative draws no bar") << "value=-5" << 1;
    QTest::newRow("above max ignored") << "value=30;value=101" << 60;
    QTest::newRow("max 3 value 1") << "max=3;value=1" << 68;
    QTest::newRow("max 3 value 2") << "max=3;value=2" << 134;
    QTest::newRow("large max") << "max=1000;value=500" << 100;
    // Value 150 is accepted under max 200 and then exceeds max 50, so it is drawn as 100 %. The
    // "redraw" step is needed because setMax does not draw.
    QTest::newRow("max lowered below value") << "max=200;value=150;max=50;redraw" << 198;
    QTest::newRow("max 0 ignored") << "max=0;value=50" << 100;
}

// The bar has no caption, since text would break the runs of a single colour that are measured
// here.
void TestPercentBar::barWidth() {
    QFETCH(QString, steps);
    QFETCH(int, barEnd);
    auto bar = MakeBar();
    Apply(*bar, steps);
    const QImage image = Shot(*bar);
    // The first, middle and last rows inside the outline. Rows 0, 1, 28 and 29 belong to the edge
    // and the outline.
    for (int row : {2, kHeight / 2, kHeight - 3}) {
        QCOMPARE(RunEnd(image, row, 2, kWidth - 3, kFore), barEnd);
        // For a full bar the scan starts at 199, past its last column, and returns 198 at once, so
        // the check also holds when no background is left.
        QCOMPARE(RunEnd(image, row, barEnd + 1, kWidth - 3, kBack), kWidth - 3);
    }
}

// With r = 200, b = 29 and a value of 50, the bar covers the columns up to 100. The rows fix which
// line wins where lines meet: the dark edge takes the top right and bottom left corners, and the
// outline lies over the bar.
void TestPercentBar::frame_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("color");
    const int r = kWidth - 1;
    const int b = kHeight - 1;
    QTest::newRow("top left") << QPoint(0, 0) << kDark;
    QTest::newRow("top right") << QPoint(r, 0) << kDark;
    QTest::newRow("top edge") << QPoint(r / 2, 0) << kDark;
    QTest::newRow("left edge") << QPoint(0, b / 2) << kDark;
    QTest::newRow("bottom left") << QPoint(0, b) << kDark;
    QTest::newRow("bottom edge") << QPoint(r / 2, b) << kWhite;
    QTest::newRow("right edge") << QPoint(r, b / 2) << kWhite;
    QTest::newRow("bottom right") << QPoint(r, b) << kWhite;
    QTest::newRow("outline over bar") << QPoint(1, b / 2) << kLight;
    QTest::newRow("outline top over bar") << QPoint(50, 1) << kLight;
    QTest::newRow("outline bottom") << QPoint(150, b - 1) << kLight;
    QTest::newRow("outline right") << QPoint(r - 1, b / 2) << kLight;
    QTest::newRow("outline corner") << QPoint(r - 1, b - 1) << kLight;
    QTest::newRow("bar inside") << QPoint(2, 2) << kFore;
    QTest::newRow("background inside") << QPoint(r - 2, b - 2) << kBack;
}

void TestPercentBar::frame() {
    QFETCH(QPoint, point);
    QFETCH(QColor, color);
    auto bar = MakeBar();
    bar->setValue(50);
    QCOMPARE(Shot(*bar).pixelColor(point), color);
}

// The part of the text over the bar is the text drawn without the bar with the two colours
// swapped; the rest is unchanged.
void TestPercentBar::coveredTextSwapsColours() {
    // A bar at 0 with the literal caption "50%" gives the text in fore colour on plain background,
    // in the same place as the percentage text of the second bar.
    auto plain = MakeBar(QStringLiteral("50%"));
    auto covered = MakeBar(QLatin1String(kDefaultCaption));
    covered->setValue(50);
    const QImage before = Shot(*plain);
    const QImage after = Shot(*covered);
    // Counting text pixels on both sides keeps the test from passing when the text is absent or
    // lies entirely on one side of the bar's end.
    int coveredText = 0;
    int uncoveredText = 0;
    for (int y = 2; y < kHeight - 2; ++y) {
        for (int x = 2; x < kWidth - 2; ++x) {
            const bool text = Same(before, x, y, kFore);
            QVERIFY2(text || Same(before, x, y, kBack), "a pixel in neither colour");
            // Column 100 is the last bar column at 50 %.
            if (x <= 100) {
                coveredText += text;
                QCOMPARE(after.pixelColor(x, y), text ? kBack : kFore);
            } else {
                uncoveredText += text;
                QCOMPARE(after.pixelColor(x, y), before.pixelColor(x, y));
            }
        }
    }
    QVERIFY(coveredText > 0);
    QVERIFY(uncoveredText > 0);
}

void TestPercentBar::textShown_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("text");
    QTest::newRow("new bar at 0") << kDefaultCaption << "value=0"
                                  << "0%";
    QTest::newRow("new bar at 50") << kDefaultCaption << "value=50"
                                   << "50%";
    QTest::newRow("third") << "PercentBar1"
                           << "max=3;value=1"
                           << "34%";
    QTest::newRow("two thirds") << "Bar"
                                << "max=3;value=2"
                                << "67%";
    QTest::newRow("negative") << "PercentBar1"
                              << "value=-5"
                              << "-5%";
    QTest::newRow("caption over full bar") << "Please wait..."
                                           << "value=100"
                                           << "Please wait...";
    QTest::newRow("caption at 0") << "Checking"
                                  << "value=0"
                                  << "Checking";
}

// The bar shows the expected text, centred: it draws exactly like a bar captioned with that
// text, and the ink it adds to an empty bar has the size and place of that text centred.
void TestPercentBar::textShown() {
    QFETCH(QString, caption);
    QFETCH(QString, steps);
    QFETCH(QString, text);
    auto bar = MakeBar(caption);
    Apply(*bar, steps);
    auto captioned = MakeBar(text);
    Apply(*captioned, steps);
    // Running the same steps on a bar without text gives the same frame and bar, so the difference
    // of the two images is the ink alone.
    auto empty = MakeBar();
    Apply(*empty, steps);
    const QImage image = Shot(*bar);
    QCOMPARE(image, Shot(*captioned));

    // Where the text's ink goes when its line is centred in the bar.
    const QFontMetrics metrics(bar->font());
    // tightBoundingRect is relative to the start of the baseline, so it is moved to the centred
    // line's left edge and baseline. An advance of 41 would put the left edge at (201 - 41) / 2 =
    // 80.
    const QRect expected = metrics.tightBoundingRect(text).translated(
        (kWidth - metrics.horizontalAdvance(text)) / 2,
        (kHeight - metrics.height()) / 2 + metrics.ascent());
    const QRect ink = Difference(image, Shot(*empty));
    const auto describe = [&] {
        return QStringLiteral("ink %1,%2 %3x%4")
            .arg(ink.x())
            .arg(ink.y())
            .arg(ink.width())
            .arg(ink.height());
    };
    // Two pixels of slack allow for rounding in the font metrics and in the centring.
    QVERIFY2(qAbs(ink.width() - expected.width()) <= 2, qPrintable(describe()));
    QVERIFY2((ink.center() - expected.center()).manhattanLength() <= 2, qPrintable(describe()));
}

void TestPercentBar::drawsOnlyWhenTriggered_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("fore colour") << "fore";
    QTest::newRow("caption") << "caption";
    QTest::newRow("font") << "font";
    QTest::newRow("max") << "max";
    QTest::newRow("min") << "min";
    QTest::newRow("rejected value") << "rejected";
    QTest::newRow("resize") << "resize";
}

// A change that does not draw leaves the image alone; the next Value assignment shows it.
void TestPercentBar::drawsOnlyWhenTriggered() {
    QFETCH(QString, change);
    auto bar = MakeBar(QLatin1String(kDefaultCaption));
    bar->setValue(40);
    const QImage before = Shot(*bar);

    if (change == QLatin1String("fore"))
        bar->setForeColor(Qt::red);
    else if (change == QLatin1String("caption"))
        bar->setCaption(QStringLiteral("Please wait..."));
    else if (change == QLatin1String("font"))
        bar->setFont(SharpFont(10));
    else if (change == QLatin1String("max"))
        bar->setMax(50);
    else if (change == QLatin1String("min"))
        bar->setMin(30);
    else if (change == QLatin1String("rejected"))
        bar->setValue(101);
    else if (change == QLatin1String("resize"))
        bar->resize(kWidth + 60, kHeight);
    // The crop matters for the resize row, where the grabbed image is 60 columns wider than the
    // first one.
    QCOMPARE(Shot(*bar).copy(0, 0, kWidth, kHeight), before);

    // Assigning the value it already has still draws, so whatever was pending becomes visible.
    bar->setValue(40);
    // These two changes stay invisible even after drawing: 101 was refused, which leaves 40 in
    // place, and min plays no part in the picture.
    const bool unchanged = change == QLatin1String("rejected") || change == QLatin1String("min");
    QCOMPARE(Shot(*bar).copy(0, 0, kWidth, kHeight) == before, unchanged);
}

void TestPercentBar::triggers_data() {
    QTest::addColumn<QString>("trigger");
    QTest::newRow("value") << "value";
    QTest::newRow("back colour") << "back";
    QTest::newRow("shown again") << "show";
}

// After a trigger the bar looks exactly like a new bar made with the final settings.
void TestPercentBar::triggers() {
    QFETCH(QString, trigger);
    auto bar = MakeBar(QLatin1String(kDefaultCaption));
    bar->setValue(40);
    // These changes come after the last draw, so the image still shows the old colour and text
    // when the trigger fires.
    bar->setForeColor(Qt::red);
    bar->setCaption(QStringLiteral("Working"));

    if (trigger == QLatin1String("value")) {
        bar->setValue(40);
    } else if (trigger == QLatin1String("back")) {
        bar->setBackColor(kBack);
    } else {
        bar->hide();
        bar->show();
    }
    auto fresh = MakeBar(QStringLiteral("Working"));
    fresh->setForeColor(Qt::red);
    // The value is set last because the colour change before it does not draw.
    fresh->setValue(40);
    QCOMPARE(Shot(*bar), Shot(*fresh));
}

void TestPercentBar::tinySizes_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("empty") << QSize(0, 0);
    QTest::newRow("one pixel") << QSize(1, 1);
    QTest::newRow("two pixels") << QSize(2, 2);
    QTest::newRow("three pixels") << QSize(3, 3);
    QTest::newRow("one row") << QSize(50, 1);
    QTest::newRow("one column") << QSize(1, 50);
}

// A bar squeezed to almost nothing still draws inside itself.
void TestPercentBar::tinySizes() {
    QFETCH(QSize, size);
    auto bar = MakeBar(QLatin1String(kDefaultCaption));
    bar->resize(size);
    // Each assignment draws at the tiny size, so an empty, a half and a full bar all pass through
    // the painting code. The image below shows the last one.
    for (int value : {0, 50, 100})
        bar->setValue(value);
    const QImage image = Shot(*bar);
    QCOMPARE(image.size(), size);
    // An empty image has no pixel to read. In the other sizes the top left pixel belongs to the
    // dark edge, which must win even when there is no room for the rest.
    if (!size.isEmpty())
        QCOMPARE(image.pixelColor(0, 0), kDark);
}

QTEST_MAIN(TestPercentBar)
#include "tst_percentbar.moc"
