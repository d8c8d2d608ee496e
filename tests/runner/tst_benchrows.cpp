// SPDX-License-Identifier: MIT
// The bench's rows as the operator sees them: each state a unit goes through, drawn at the
// scale this run is given (QT_SCALE_FACTOR; CTest runs it at 100 % and at 200 %). Set
// KESTROVA_PICTURE_DIR to keep the picture.
#include "imageinfo/verification.h"
#include "runner/gui/batchhead.h"
#include "runner/gui/outcomelabel.h"
#include "runner/gui/rowcells.h"
#include "runner/gui/unitrowsview.h"
#include "runner/gui/unitrowwidget.h"
#include "runner/unitrowmodel.h"
#include "widgets/percentbar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

using Look = UnitRow::Bar;
using Caption = RunStatus::BarCaption;

Q_DECLARE_METATYPE(std::optional<OutcomeKind>)

namespace {

const QColor BarFore(0x00, 0x00, 0x80);
const QColor BarBack(0xFF, 0xFF, 0xFF);
const QColor FailedFore(0xC6, 0x28, 0x28);
const QColor CanceledFore(0x61, 0x61, 0x61);

struct Sample {
    const char* name;
    QString state;
    Look look;
    Caption caption;
    int value;
    qint64 elapsedMs;
    QString timeLeft;
    std::optional<OutcomeKind> outcome;
    // A port that programs unit after unit: its units passed and failed so far.
    bool station = false;
    int passed = 0;
    int failed = 0;
};

const QList<Sample>& samples() {
    static const QList<Sample> list{
        {"ticked, not run", QString(), Look::Blank, Caption::Percentage, 0, -1, QString(), {}},
        {"waiting",
         QStringLiteral("Waiting for response from the unit on COM2..."),
         Look::Blank,
         Caption::Percentage,
         0,
         4000,
         QString(),
         {}},
        {"erasing",
         QStringLiteral("Erasing the chip..."),
         Look::Drawn,
         Caption::Percentage,
         0,
         9000,
         QString(),
         {}},
        {"programming",
         QStringLiteral("Erasing the chip..."),
         Look::Drawn,
         Caption::Percentage,
         42,
         31000,
         QStringLiteral("00:42 left, 10.7 KiB/s"),
         {}},
        {"power cycle",
         Verification::PowerCycleText,
         Look::Drawn,
         Caption::Percentage,
         100,
         75000,
         QString(),
         {}},
        {"reading back",
         UnitRowModel::ReadBackText,
         Look::Drawn,
         Caption::Percentage,
         63,
         99000,
         QStringLiteral("00:12 left, 10.9 KiB/s"),
         {}},
        {"verified", Verification::SuccessText, Look::Drawn, Caption::Full, 100, 121000, QString(),
         OutcomeKind::Succeeded},
        {"transmitting error", QStringLiteral("Transmitting error."), Look::Failed,
         Caption::Percentage, 47, 14000, QString(), OutcomeKind::Failed},
        {"canceled", QStringLiteral("Programming was canceled."), Look::Canceled,
         Caption::Percentage, 23, 7000, QString(), OutcomeKind::Canceled},
        {"station, waiting for the next unit",
         UnitRowModel::waitingText(4) + QStringLiteral(" Unit 3: Transmitting error."),
         Look::Failed, Caption::Percentage, 47, 14000, QString(), OutcomeKind::Failed, true, 2, 1},
    };
    return list;
}

QImage shot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether some 2x2 block of device pixels inside `area` holds more than one colour, which a
// drawing made at one device pixel per logical pixel and then enlarged never does.
bool hasDeviceDetail(const QImage& image, const QRect& area) {
    for (int y = area.top(); y + 1 <= area.bottom(); y += 2)
        for (int x = area.left(); x + 1 <= area.right(); x += 2) {
            const QRgb corner = image.pixel(x, y);
            if (image.pixel(x + 1, y) != corner || image.pixel(x, y + 1) != corner ||
                image.pixel(x + 1, y + 1) != corner)
                return true;
        }
    return false;
}

} // namespace

class TestBenchRows : public QObject {
    Q_OBJECT

    UnitRowModel model;
    std::unique_ptr<UnitRowsView> view;
    QImage picture;
    qreal dpr = 1;

    // A point of `widget` (in its own logical pixels) in the picture's device pixels.
    QPoint device(const QWidget* widget, QPointF logical) const {
        const QPointF inView = QPointF(widget->mapTo(view.get(), QPoint(0, 0))) + logical;
        return (inView * dpr).toPoint();
    }
    QColor at(const QWidget* widget, QPointF logical) const {
        return picture.pixelColor(device(widget, logical));
    }

private Q_SLOTS:
    void initTestCase() {
        QList<UnitRow> rows;
        for (int i = 0; i < int(samples().size()); ++i) {
            const Sample& sample = samples().at(i);
            UnitRow row;
            row.port.number = i + 1;
            row.port.label = QStringLiteral("COM%1").arg(i + 1);
            row.port.device = QStringLiteral("/dev/pts/%1").arg(i + 11);
            row.name = row.port.label;
            row.ticked = true;
            row.state = sample.state;
            row.bar = sample.look;
            row.barCaption = sample.caption;
            row.barValue = sample.value;
            row.elapsedMs = sample.elapsedMs;
            row.timeLeft = sample.timeLeft;
            row.done = sample.outcome.has_value();
            if (sample.outcome) {
                UnitOutcome outcome;
                outcome.kind = *sample.outcome;
                outcome.text = QStringLiteral("Transmitting error.");
                row.outcome = outcome;
                row.outcomeSequence = 3;
            }
            row.station = sample.station;
            row.inRun = i > 0;
            row.counts.passed = sample.passed;
            row.counts.failed = sample.failed;
            if (sample.outcome)
                row.counts.add(*row.outcome);
            if (row.inRun && sample.look != Look::Blank) {
                row.lineSpeed = 115200;
                row.unitId = 0x7B;
            }
            row.powerCycle = sample.state == Verification::PowerCycleText;
            rows << row;
        }
        model.setRows(rows);
        view = std::make_unique<UnitRowsView>(&model);
        const int rowHeight = view->rowWidget(0)->height();
        view->resize(view->sizeHint().width() + 8,
                     view->header()->sizeHint().height() + rowHeight * int(rows.size()) + 4);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        dpr = view->devicePixelRatioF();
        picture = shot(*view);
        QCOMPARE(picture.size(), view->size() * dpr);
        const QString pictures = qEnvironmentVariable("KESTROVA_PICTURE_DIR");
        if (!pictures.isEmpty())
            QVERIFY(picture.save(QDir(pictures).filePath(
                QStringLiteral("bench-rows-%1.png").arg(qRound(dpr * 100)))));
    }

    void band_data();
    void band();

    void rows_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("filled");                      // percent of the bar drawn, -1 blank
        QTest::addColumn<std::optional<OutcomeKind>>("kind"); // the outcome icon, if any
        const std::optional<OutcomeKind> none;
        QTest::newRow("ticked, not run") << 0 << -1 << none;
        QTest::newRow("waiting") << 1 << -1 << none;
        QTest::newRow("erasing") << 2 << 0 << none;
        QTest::newRow("programming") << 3 << 42 << none;
        QTest::newRow("power cycle") << 4 << 100 << none;
        QTest::newRow("reading back") << 5 << 63 << none;
        QTest::newRow("verified") << 6 << 100 << std::optional(OutcomeKind::Succeeded);
        // A bar that stopped stays where it stopped, in a look of its own.
        QTest::newRow("transmitting error") << 7 << 47 << std::optional(OutcomeKind::Failed);
        QTest::newRow("canceled") << 8 << 23 << std::optional(OutcomeKind::Canceled);
        QTest::newRow("station, waiting for the next unit")
            << 9 << 47 << std::optional(OutcomeKind::Failed);
    }

    void rows() {
        QFETCH(int, row);
        QFETCH(int, filled);
        QFETCH(std::optional<OutcomeKind>, kind);
        const UnitRowWidget* widget = view->rowWidget(row);
        const Sample& sample = samples().at(row);

        // The bar: filled from the left to its percentage in dark blue on white, or blank in
        // the window's colour until the unit answers; after a failure or a cancel filled to
        // where it stopped in the colour of the outcome. Sampled at a tenth and at nine tenths
        // of its width, away from the centred text.
        const PercentBar* bar = widget->bar();
        const qreal middle = bar->height() / 2.0;
        const QColor blank = view->palette().color(QPalette::Window);
        const QColor fore = sample.look == Look::Failed     ? FailedFore
                            : sample.look == Look::Canceled ? CanceledFore
                                                            : BarFore;
        for (const qreal fraction : {0.1, 0.9}) {
            QColor expected = blank;
            if (filled >= 0)
                expected = fraction * 100 < filled ? fore : BarBack;
            QCOMPARE(at(bar, {bar->width() * fraction, middle}), expected);
        }
        // What a screen reader reads of it is what is drawn: its value, and the caption of a
        // bar that stopped as its description.
        const UnitRow& shown = model.row(row);
        // A blank bar shows no text: its caption is drawn in the colour around it.
        QCOMPARE(bar->shownText(), filled < 0 ? QString() : barText(shown));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget->bar());
        QVERIFY(access && access->valueInterface());
        QCOMPARE(access->valueInterface()->currentValue().toInt(), qMax(0, filled));
        const bool stopped = sample.look == Look::Failed || sample.look == Look::Canceled;
        QCOMPARE(access->text(QAccessible::Description), stopped ? barText(shown) : QString());
        if (stopped)
            QVERIFY2(barText(shown).startsWith(outcomeText(*kind) + QStringLiteral(" at ")),
                     qPrintable(barText(shown)));

        // Whole texts at the default column widths: nothing is cut.
        QCOMPARE(widget->stateLabel()->text(), sample.state);
        QVERIFY(widget->checkBox()->sizeHint().width() <= widget->checkBox()->width());
        QCOMPARE(widget->unitsLabel()->text(), unitCountsText(shown));
        if (row > 0)
            QVERIFY(widget->unitsLabel()->text().contains(QStringLiteral(" passed, ")));
        // The outcome of a station's last unit is kept with its reason.
        QAccessibleInterface* outcomeCell =
            QAccessible::queryAccessibleInterface(widget->outcomeLabel());
        QVERIFY(outcomeCell);
        QCOMPARE(outcomeCell->text(QAccessible::Description),
                 !kind            ? QString()
                 : sample.station ? QStringLiteral("Unit 3: Transmitting error.")
                                  : QStringLiteral("Transmitting error."));
        for (const CellText* cell : widget->findChildren<CellText*>())
            QVERIFY2(cell->shownText() == cell->text(), qPrintable(cell->text()));
        // A unit that waits for its power cycle stands out: the power mark, its state in bold.
        QCOMPARE(widget->outcomeLabel()->showsPowerCycle(), shown.powerCycle);
        QCOMPARE(widget->stateLabel()->emphasis(), shown.powerCycle);
        if (shown.powerCycle) {
            QCOMPARE(widget->outcomeLabel()->text(), OutcomeLabel::PowerCycleWord);
            return;
        }

        // The outcome: an icon of its own shape and a word, never a colour alone.
        const OutcomeLabel* outcome = widget->outcomeLabel();
        QCOMPARE(outcome->hasOutcome(), kind.has_value());
        if (!kind) {
            QCOMPARE(outcome->text(), QString());
            return;
        }
        QCOMPARE(outcome->text(), outcomeText(*kind));
        const qreal size = outcome->fontMetrics().height();
        const qreal top = (outcome->height() - size) / 2.0;
        const QColor disc = at(outcome, {size * 0.5, top + size * 0.18});
        QVERIFY2(disc != Qt::white && disc != outcome->palette().color(QPalette::Base),
                 qPrintable(disc.name()));
        const QPointF mark =
            *kind == OutcomeKind::Succeeded ? QPointF(0.59, 0.515) : QPointF(0.5, 0.5);
        QCOMPARE(at(outcome, {size * mark.x(), top + size * mark.y()}), QColor(Qt::white));
        if (dpr > 1) {
            const QRect icon(device(outcome, {0, top}), QSize(int(size), int(size)) * dpr);
            QVERIFY(hasDeviceDetail(picture, icon));
        }
    }
};

// The band at the end of a batch: its outcome told by a large line and an icon of its own shape
// on a tint, whole also where the window is narrow; read by assistive tools as a status bar
// named by the line, holding the notification that announces it.
void TestBenchRows::band_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("succeeded") << int(OutcomeKind::Succeeded) << "All 8 units succeeded" << 700;
    QTest::newRow("failed") << int(OutcomeKind::Failed) << "2 of 8 units failed: COM3, COM7" << 700;
    QTest::newRow("canceled") << int(OutcomeKind::Canceled) << "1 of 8 units canceled: COM4" << 700;
    QTest::newRow("many failed, narrow")
        << int(OutcomeKind::Failed)
        << "12 of 64 units failed: COM3, COM7, COM9, COM10, COM12, COM13, COM15, COM20 and 4 more"
        << 360;
}

void TestBenchRows::band() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, width);
    BatchHead head;
    BatchCounts counts;
    counts.passed = 6;
    head.showOutcome({OutcomeKind(kind), text}, counts);
    head.resize(width, head.heightForWidth(width) > 0 ? head.heightForWidth(width)
                                                      : head.sizeHint().height());
    head.show();
    QVERIFY(QTest::qWaitForWindowExposed(&head));
    OutcomeBand* band = head.band();
    QVERIFY(band->isVisible());
    QCOMPARE(band->text(), text);
    QCOMPARE(band->countsText(),
             QStringLiteral("6 passed, 0 failed, 0 canceled, 0 running, 0 waiting"));
    // Large type, the whole line shown (wrapped where it must be).
    auto* line = band->findChild<QLabel*>(QStringLiteral("lblOutcome"));
    QVERIFY(line);
    QVERIFY(line->font().pointSizeF() >= head.font().pointSizeF() * 1.5);
    QVERIFY(line->height() >= line->heightForWidth(line->width()));
    const QImage bandPicture = shot(head);
    const QString pictures = qEnvironmentVariable("KESTROVA_PICTURE_DIR");
    if (!pictures.isEmpty())
        QVERIFY(bandPicture.save(QDir(pictures).filePath(
            QStringLiteral("bench-band-%1-%2.png")
                .arg(QString::fromLatin1(QTest::currentDataTag())
                         .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")),
                                  QStringLiteral("-")))
                .arg(qRound(head.devicePixelRatioF() * 100)))));
    // The icon's mark is white on its disc, the disc is not the band's tint.
    const auto* icon = band->findChild<QLabel*>(QStringLiteral("lblOutcomeIcon"));
    QVERIFY(icon && !icon->pixmap().isNull());
    const qreal ratio = head.devicePixelRatioF();
    const QPoint iconAt = icon->mapTo(&head, QPoint(0, 0));
    const QPointF mark =
        OutcomeKind(kind) == OutcomeKind::Succeeded ? QPointF(0.59, 0.515) : QPointF(0.5, 0.5);
    const QPointF markAt =
        (QPointF(iconAt) + QPointF(icon->width() * mark.x(), icon->height() * mark.y())) * ratio;
    QCOMPARE(bandPicture.pixelColor(markAt.toPoint()), QColor(Qt::white));
    const QColor disc = bandPicture.pixelColor(
        ((QPointF(iconAt) + QPointF(icon->width() * 0.5, icon->height() * 0.15)) * ratio)
            .toPoint());
    QVERIFY(disc != band->palette().color(QPalette::Window));

    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(band);
    QVERIFY(access);
    QCOMPARE(access->role(), QAccessible::StatusBar);
    QCOMPARE(access->text(QAccessible::Name), text);
    QCOMPARE(access->childCount(), 1);
    QCOMPARE(access->child(0)->role(), QAccessible::Notification);
    QCOMPARE(access->child(0)->text(QAccessible::Name), text);
    QCOMPARE(access->child(0)->parent(), access);
}

QTEST_MAIN(TestBenchRows)
#include "tst_benchrows.moc"
