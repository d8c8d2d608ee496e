// SPDX-License-Identifier: MIT
// The Program Several Units window as it looks on a 1600 x 1000 screen at the scale this run is
// given (CTest runs it as it is, with QT_FONT_DPI=144 and with QT_SCALE_FACTOR=2): it opens tall
// enough for its rows, and at 700 pixels wide Port and Outcome stay in view while the state is
// cut, whole in what assistive tools read and in the row's detail. Set KESTROVA_PICTURE_DIR to
// keep the pictures.
#include "fixtures/portmaptext.h"
#include "imageinfo/verification.h"
#include "mainwindow/frmbench.h"
#include "platform/apppaths.h"
#include "platform/portmap.h"
#include "runner/batchsummary.h"
#include "runner/gui/batchhead.h"
#include "runner/gui/rowcells.h"
#include "runner/gui/unitrowsview.h"
#include "runner/gui/unitrowwidget.h"
#include "runner/unitrowmodel.h"
#include "unitsim/unitsim.h"

#include <QAccessible>
#include <QDir>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QString NetworkError = QStringLiteral(
    "COM5 (rfc2217://bench-7:2217) failed: the device server cannot be opened: the connection "
    "was refused by 10.0.0.7.");

UnitOutcome outcome(OutcomeKind kind, const QString& text) {
    UnitOutcome made;
    made.kind = kind;
    made.stage = RunStage::Programming;
    made.text = text;
    return made;
}

// What each row shows in the pictures: every kind of state a row goes through.
void fill(UnitRowModel* model) {
    for (int i = 0; i < model->count(); ++i) {
        UnitRow row = model->row(i);
        row.inRun = true;
        row.elapsedMs = 12000 + 1000 * i;
        row.lineSpeed = 115200;
        row.unitId = 0x7B;
        switch (i % 8) {
        case 0:
            row.state = QStringLiteral("Programming was completed successfully.");
            row.outcome = outcome(OutcomeKind::Succeeded, row.state);
            row.bar = UnitRow::Bar::Drawn;
            row.barCaption = RunStatus::BarCaption::Full;
            row.barValue = 100;
            break;
        case 1:
            row.state = QStringLiteral("Transmitting error.");
            row.outcome = outcome(OutcomeKind::Failed, row.state);
            row.bar = UnitRow::Bar::Failed;
            row.barValue = 47;
            break;
        case 2:
            row.state = QStringLiteral("Sending data to the unit...");
            row.bar = UnitRow::Bar::Drawn;
            row.barValue = 42;
            row.timeLeft = QStringLiteral("00:42 left, 10.7 KiB/s");
            row.transfer = UnitRow::Transfer::Programming;
            break;
        case 3:
            row.state = Verification::PowerCycleText;
            row.bar = UnitRow::Bar::Drawn;
            row.barValue = 100;
            row.powerCycle = true;
            break;
        case 4:
            row.state = NetworkError;
            row.outcome = outcome(OutcomeKind::Failed, NetworkError);
            row.bar = UnitRow::Bar::Failed;
            row.lineSpeed = 0;
            row.unitId = 0;
            break;
        case 5:
            row.state = QStringLiteral("Sending data to the unit...");
            row.bar = UnitRow::Bar::Drawn;
            row.barValue = 61;
            row.timeLeft = noAnswerText(4000);
            row.silent = true;
            row.transfer = UnitRow::Transfer::Programming;
            break;
        case 6:
            row.state = QStringLiteral("Programming was canceled.");
            row.outcome = outcome(OutcomeKind::Canceled, row.state);
            row.bar = UnitRow::Bar::Canceled;
            row.barValue = 12;
            break;
        default:
            row.state = QStringLiteral("Waiting for response from the unit on COM8...");
            row.lineSpeed = 0;
            row.unitId = 0;
            break;
        }
        if (row.outcome) {
            row.done = true;
            row.counts.add(*row.outcome);
            UnitResult result;
            result.outcome = *row.outcome;
            result.elapsedMs = row.elapsedMs;
            row.units << UnitEntry{1, result};
        }
        model->setRow(i, row);
    }
}

// Whether the whole section of `column` lies in the visible part of the rows.
bool inView(const UnitRowsView* view, int column) {
    const QHeaderView* header = view->header();
    const int left = header->sectionViewportPosition(column);
    return left >= 0 &&
           left + header->sectionSize(column) <= view->scrollArea()->viewport()->width();
}

} // namespace

class TestBenchWindow : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<UnitSim>> sims;
    std::unique_ptr<frmBench> bench;

    bool startUnits(int count) {
        sims.clear();
        QMap<int, QString> ports;
        for (int i = 0; i < count; ++i) {
            auto sim = std::make_unique<UnitSim>();
            if (!sim->start())
                return false;
            ports.insert(i + 1, sim->slavePath());
            sims.push_back(std::move(sim));
        }
        return writePortMapFile(AppPaths::iniFilePath(), ports);
    }

    void openBench() {
        bench = std::make_unique<frmBench>();
        bench->load();
        bench->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.get()));
    }

    // The band as a run of the rows fill() made would end, with their counts.
    void showEnd() {
        BatchCounts counts;
        for (const UnitRow& row : bench->rows()->rows())
            counts += row.counts;
        bench->batchHead()->showOutcome(BatchSummary::outcome(bench->rows()->rows(), false),
                                        counts);
    }

    void save(const QString& name) {
        const QString pictures = qEnvironmentVariable("KESTROVA_PICTURE_DIR");
        if (pictures.isEmpty())
            return;
        const QImage picture = bench->grab().toImage();
        QVERIFY(picture.save(
            QDir(pictures).filePath(QStringLiteral("bench-window-%1-%2.png")
                                        .arg(name)
                                        .arg(qRound(bench->devicePixelRatioF() * 100)))));
    }

private Q_SLOTS:
    void initTestCase() {
        PortMap::setSystemPortLister([] { return QStringList(); });
    }
    void cleanup() {
        bench.reset();
        sims.clear();
        QFile::remove(AppPaths::iniFilePath());
    }

    // With no size remembered, the window opens tall enough for every row, as far as the
    // screen allows; the rows fill their columns' room without scrolling sideways.
    void firstSize_data() {
        QTest::addColumn<int>("units");
        QTest::newRow("8 units") << 8;
        QTest::newRow("16 units") << 16;
    }
    void firstSize() {
        QFETCH(int, units);
        QVERIFY(startUnits(units));
        openBench();
        const QRect screen = bench->screen()->availableGeometry();
        QVERIFY(bench->frameGeometry().height() <= screen.height());
        QVERIFY(bench->width() <= screen.width());
        const QScrollBar* down = bench->rowsView()->scrollArea()->verticalScrollBar();
        // Every row shows, or the window is as tall as the screen.
        QVERIFY2(down->maximum() == 0 || bench->height() >= screen.height() * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(bench->height()).arg(screen.height())));
        // Port and Outcome show whatever else does not.
        QVERIFY(inView(bench->rowsView(), UnitRowsView::PortColumn));
        QVERIFY(inView(bench->rowsView(), UnitRowsView::OutcomeColumn));
        fill(bench->rows());
        showEnd();
        bench->rowsView()->flush();
        QTest::qWait(50);
        save(QStringLiteral("%1-units").arg(units));
    }

    // At 700 pixels Port and Outcome stay in view; the state is cut, and whole for assistive
    // tools and in the detail; the batch's line wraps.
    void narrow() {
        QVERIFY(startUnits(8));
        openBench();
        bench->resize(700, bench->height());
        fill(bench->rows());
        showEnd();
        bench->rowsView()->flush();
        QTRY_COMPARE(bench->width(), qMax(700, bench->minimumSizeHint().width()));
        QVERIFY2(bench->width() <= 700 + 1, qPrintable(QString::number(bench->width())));
        const UnitRowsView* view = bench->rowsView();
        QVERIFY(inView(view, UnitRowsView::PortColumn));
        QVERIFY(inView(view, UnitRowsView::OutcomeColumn));
        UnitRowWidget* row = view->rowWidget(4);
        CellText* state = row->stateLabel();
        QCOMPARE(state->text(), NetworkError);
        QVERIFY(state->shownText() != NetworkError);
        QVERIFY(state->shownText().endsWith(QChar(0x2026)));
        QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(state);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("State: ") + NetworkError);
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(row->checkBox());
        QCOMPARE(box->text(QAccessible::Description), NetworkError);
        // The row's detail shows it whole, wrapped.
        QTest::mouseDClick(row, Qt::LeftButton);
        QTRY_VERIFY(bench->detailView()->isVisible());
        QVERIFY2(
            bench->detailView()->toPlainText().contains(QStringLiteral("State: ") + NetworkError),
            qPrintable(bench->detailView()->toPlainText()));
        QTest::qWait(50);
        save(QStringLiteral("700px"));
    }
};

QTEST_MAIN(TestBenchWindow)
#include "tst_benchwindow.moc"
