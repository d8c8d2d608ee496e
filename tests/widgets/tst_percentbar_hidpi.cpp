// SPDX-License-Identifier: MIT
#include "barpixels.h"
#include "widgets/percentbar.h"

#include <QApplication>
#include <QTest>

#include <memory>

using namespace BarPixels;

namespace {

// Device pixels per logical pixel. It must match the QT_SCALE_FACTOR set in main, or the expected
// positions no longer fit the image.
constexpr int kScale = 2;

// The value is assigned after show, so the last draw uses all the settings.
std::unique_ptr<PercentBar> MakeBar(const QString& caption, int value) {
    auto bar = std::make_unique<PercentBar>();
    bar->resize(kWidth, kHeight);
    bar->setFont(SharpFont(18));
    bar->setForeColor(kFore);
    bar->setCaption(caption);
    bar->setBackColor(kBack);
    bar->show();
    bar->setValue(value);
    return bar;
}

// Whether some 2x2 block of device pixels inside `area` holds more than one colour, which a
// drawing made at one device pixel per logical pixel and then enlarged never does.
bool HasDeviceDetail(const QImage& image, const QRect& area) {
    // An enlarged drawing differs from the empty bar in whole 2x2 blocks at even positions, so
    // blocks counted from the corner of the ink line up with them. QRect's bottom and right are
    // inclusive, hence the bounds on y + 1 and x + 1.
    for (int y = area.top(); y + 1 <= area.bottom(); y += kScale)
        for (int x = area.left(); x + 1 <= area.right(); x += kScale) {
            const QRgb corner = image.pixel(x, y);
            if (image.pixel(x + 1, y) != corner || image.pixel(x, y + 1) != corner ||
                image.pixel(x + 1, y + 1) != corner)
                return true;
        }
    return false;
}

} // namespace

// The bar at 200 % scaling: the frame and the bar keep their logical sizes, and the text is
// drawn at the screen's own resolution.
class TestPercentBarHiDpi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frameAndBar_data();
    void frameAndBar();
    void textIsSharp();
};

// Logical pixel n covers device pixels 2n and 2n + 1. At 50 % the bar ends at logical column 100,
// so 201 is its last device column and 202 is background.
void TestPercentBarHiDpi::frameAndBar_data() {
    QTest::addColumn<QPoint>("device");
    QTest::addColumn<QColor>("color");
    const int r = kWidth * kScale - 1;
    const int b = kHeight * kScale - 1;
    QTest::newRow("top left edge") << QPoint(0, 0) << kDark;
    QTest::newRow("top left edge, second pixel") << QPoint(1, 1) << kDark;
    QTest::newRow("outline") << QPoint(2, 2) << kLight;
    QTest::newRow("outline, second pixel") << QPoint(3, 3) << kLight;
    QTest::newRow("bar starts") << QPoint(4, 4) << kFore;
    QTest::newRow("bar ends") << QPoint(201, b / 2) << kFore;
    QTest::newRow("background after bar") << QPoint(202, b / 2) << kBack;
    QTest::newRow("inner outline right") << QPoint(r - 3, b / 2) << kLight;
    QTest::newRow("background before outline") << QPoint(r - 4, b / 2) << kBack;
    QTest::newRow("right edge") << QPoint(r - 1, b / 2) << kWhite;
    QTest::newRow("bottom right") << QPoint(r, b) << kWhite;
}

void TestPercentBarHiDpi::frameAndBar() {
    QFETCH(QPoint, device);
    QFETCH(QColor, color);
    auto bar = MakeBar(QString(), 50);
    const QImage image = Shot(*bar);
    QCOMPARE(image.size(), QSize(kWidth, kHeight) * kScale);
    QCOMPARE(image.pixelColor(device), color);
}

void TestPercentBarHiDpi::textIsSharp() {
    auto bar = MakeBar(QStringLiteral("Wave 8"), 0);
    auto empty = MakeBar(QString(), 0);
    const QImage image = Shot(*bar);
    const QRect ink = Difference(image, Shot(*empty));
    // Without any ink the scan below would find nothing, so missing text is reported separately
    // from blurred text.
    QVERIFY(!ink.isEmpty());
    QVERIFY(HasDeviceDetail(image, ink));
}

int main(int argc, char** argv) {
    // Qt reads the scale factor while the application object is constructed, so it has to be set
    // first. QTEST_MAIN leaves no place for that, hence the hand-written main.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestPercentBarHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_percentbar_hidpi.moc"
