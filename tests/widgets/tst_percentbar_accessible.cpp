// SPDX-License-Identifier: MIT
#include "widgets/percentbar.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

namespace {

// "caption:TEXT", "max:N", "value:N", "fore:COLOUR" (stored, not drawn), "colours:BACK/FORE"
// (fore first, as a window sets them, so that the back colour's drawing takes both), "hide"
// and "show" steps, in order.
void apply(PercentBar& bar, const QStringList& steps) {
    for (const QString& step : steps) {
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step.startsWith(QLatin1String("caption:"))) {
            bar.setCaption(arg);
        } else if (step.startsWith(QLatin1String("max:"))) {
            bar.setMax(arg.toInt());
        } else if (step.startsWith(QLatin1String("fore:"))) {
            bar.setForeColor(QColor(arg));
        } else if (step.startsWith(QLatin1String("colours:"))) {
            bar.setForeColor(QColor(arg.section(QLatin1Char('/'), 1)));
            bar.setBackColor(QColor(arg.section(QLatin1Char('/'), 0, 0)));
        } else if (step == QLatin1String("hide")) {
            bar.hide();
        } else if (step == QLatin1String("show")) {
            bar.show();
        } else {
            bar.setValue(arg.toInt());
        }
    }
}

} // namespace

// What assistive tools see of the progress bar. (Offscreen Qt has no accessibility bridge and
// passes no change on, so the announcements of a running bar are checked through AT-SPI as
// the README describes.)
class TestPercentBarAccessible : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void progressBarWithValue_data();
    void progressBarWithValue();
    void nothingShownIsNothingRead_data();
    void nothingShownIsNothingRead();
    void nameFromItsLabel();
    void descriptionIsTheWidgetsOwn();
};

void TestPercentBarAccessible::progressBarWithValue_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("valueText");
    QTest::newRow("percentage") << QStringList{QStringLiteral("value:34")} << 34 << "34%";
    QTest::newRow("caption instead of the percentage")
        << QStringList{QStringLiteral("caption:Please wait..."), QStringLiteral("value:100")} << 100
        << "Please wait...";
    QTest::newRow("a third rounds up")
        << QStringList{QStringLiteral("max:3"), QStringLiteral("value:1")} << 34 << "34%";
    QTest::newRow("negative value held at 0")
        << QStringList{QStringLiteral("value:-5")} << 0 << "-5%";
    // The caption takes effect at the next drawing, on the screen and for assistive tools.
    QTest::newRow("caption not yet drawn")
        << QStringList{QStringLiteral("value:50"), QStringLiteral("caption:Done")} << 50 << "50%";
    QTest::newRow("ignored value keeps the drawn one")
        << QStringList{QStringLiteral("value:40"), QStringLiteral("value:101")} << 40 << "40%";
}

void TestPercentBarAccessible::progressBarWithValue() {
    QFETCH(QStringList, steps);
    QFETCH(int, current);
    QFETCH(QString, valueText);
    PercentBar bar;
    bar.setObjectName(QStringLiteral("PercentBar1"));
    bar.resize(200, 24);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    apply(bar, steps);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&bar);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = face->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), current);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);
    QCOMPARE(face->text(QAccessible::Value), valueText);
    QVERIFY(face->state().readOnly);
}

// A bar that shows nothing, hidden or drawn in one colour (the window's "the bar disappears"),
// is not read as the value it was drawn with: it is invisible, at 0, with no value text.
void TestPercentBarAccessible::nothingShownIsNothingRead_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("invisible");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("valueText");
    const QString full = QStringLiteral("value:100");
    const QString blank = QStringLiteral("colours:#f0f0f0/#f0f0f0");
    const QString drawn = QStringLiteral("colours:#ffffff/#000080");
    QTest::newRow("drawn") << QStringList{drawn, full} << false << 100 << "100%";
    QTest::newRow("blanked after a full bar") << QStringList{drawn, full, blank} << true << 0 << "";
    QTest::newRow("blank from the start") << QStringList{blank, full} << true << 0 << "";
    QTest::newRow("blank caption")
        << QStringList{QStringLiteral("caption:Please wait..."), full, blank} << true << 0 << "";
    QTest::newRow("drawn again") << QStringList{drawn, full, blank, QStringLiteral("value:40"),
                                                drawn}
                                 << false << 40 << "40%";
    QTest::newRow("hidden") << QStringList{drawn, full, QStringLiteral("hide")} << true << 0 << "";
    QTest::newRow("shown again") << QStringList{drawn, full, QStringLiteral("hide"),
                                                QStringLiteral("show")}
                                 << false << 100 << "100%";
    // The colours take effect at a drawing: a fore colour alone changes nothing yet.
    QTest::newRow("fore colour not yet drawn")
        << QStringList{drawn, full, QStringLiteral("fore:#ffffff")} << false << 100 << "100%";
}

void TestPercentBarAccessible::nothingShownIsNothingRead() {
    QFETCH(QStringList, steps);
    QFETCH(bool, invisible);
    QWidget window;
    auto* bar = new PercentBar(&window);
    bar->setObjectName(QStringLiteral("PercentBar1"));
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(bar);
    window.resize(200, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    apply(*bar, steps);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(face && face->valueInterface());
    QCOMPARE(bool(face->state().invisible), invisible);
    QTEST(face->valueInterface()->currentValue().toInt(), "current");
    QTEST(face->text(QAccessible::Value), "valueText");
    QCOMPARE(face->role(), QAccessible::ProgressBar);
}

// Named by the label it is the buddy of, as the other controls of a window.
void TestPercentBarAccessible::nameFromItsLabel() {
    QWidget window;
    auto* caption = new QLabel(QStringLiteral("Status:"), &window);
    auto* bar = new PercentBar(&window);
    caption->setBuddy(bar);
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(caption);
    layout->addWidget(bar);
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name),
             QStringLiteral("Status:"));
    bar->setAccessibleName(QStringLiteral("Progress"));
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name),
             QStringLiteral("Progress"));
}

// The description is what the widget's accessible description says, never its tooltip, and
// the tooltip stays the widget's own.
void TestPercentBarAccessible::descriptionIsTheWidgetsOwn() {
    PercentBar bar;
    bar.setToolTip(QStringLiteral("Sending the image"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&bar);
    QCOMPARE(face->text(QAccessible::Description), QString());
    const QString left = QStringLiteral("1:05 left, 9.6 KiB/s");
    bar.setAccessibleDescription(left);
    bar.setValue(40);
    QCOMPARE(face->text(QAccessible::Description), left);
    QCOMPARE(bar.toolTip(), QStringLiteral("Sending the image"));
}

QTEST_MAIN(TestPercentBarAccessible)
#include "tst_percentbar_accessible.moc"
