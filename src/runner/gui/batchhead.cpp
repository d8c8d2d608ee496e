// SPDX-License-Identifier: MIT
#include "runner/gui/batchhead.h"

#include "runner/gui/outcomelabel.h"
#include "runner/gui/rowcells.h"
#include "widgets/percentbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The band's background for each outcome: a light tint, its frame in the outcome's colour.
QColor tint(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Succeeded:
        return QColor(0xE3, 0xF2, 0xE4);
    case OutcomeKind::Canceled:
        return QColor(0xEC, 0xEC, 0xEC);
    case OutcomeKind::Failed:
        break;
    }
    return QColor(0xFB, 0xE3, 0xE3);
}

// The notification the band holds: no widget of its own, shown anew with every outcome.
class AnnouncementAccessible : public QAccessibleInterface {
public:
    explicit AnnouncementAccessible(OutcomeBand* band)
        : m_band(band) {}

    bool isValid() const override { return m_band != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_band ? m_band->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_band ? QAccessible::queryAccessibleInterface(m_band) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && m_band ? m_band->text() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return m_band ? QRect(m_band->mapToGlobal(QPoint(0, 0)), m_band->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !m_band || !m_band->isVisible();
        state.readOnly = true;
        return state;
    }

private:
    QPointer<OutcomeBand> m_band;
};

class BandAccessible : public QAccessibleWidget {
public:
    explicit BandAccessible(OutcomeBand* band)
        : QAccessibleWidget(band, QAccessible::StatusBar)
        , m_announcement(
              QAccessible::registerAccessibleInterface(new AnnouncementAccessible(band))) {}
    ~BandAccessible() override { QAccessible::deleteAccessibleInterface(m_announcement); }

    QAccessibleInterface* announcement() const {
        return QAccessible::accessibleInterface(m_announcement);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<OutcomeBand*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? announcement() : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child == announcement() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

private:
    QAccessible::Id m_announcement;
};

QAccessibleInterface* bandFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("OutcomeBand"))
        return new BandAccessible(static_cast<OutcomeBand*>(object));
    // The head holds the batch's bar, time and counts: a group of its own.
    if (className == QLatin1String("BatchHead"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

OutcomeBand::OutcomeBand(QWidget* parent)
    : QFrame(parent)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_counts(new QLabel(this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(bandFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("fraOutcome"));
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setAutoFillBackground(true);
    m_text->setObjectName(QStringLiteral("lblOutcome"));
    m_counts->setObjectName(QStringLiteral("lblOutcomeCounts"));
    m_icon->setObjectName(QStringLiteral("lblOutcomeIcon"));
    for (QLabel* label : {m_text, m_counts}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    QFont large = font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.6);
    m_text->setFont(large);
    auto* words = new QVBoxLayout;
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(0);
    words->addWidget(m_text);
    words->addWidget(m_counts);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(10);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addLayout(words, 1);
}

QString OutcomeBand::text() const {
    return m_text->text();
}

QString OutcomeBand::countsText() const {
    return m_counts->text();
}

void OutcomeBand::showOutcome(const BatchSummary::Outcome& outcome, const QString& counts) {
    m_kind = outcome.kind;
    m_text->setText(outcome.text);
    m_counts->setText(counts);
    const int size = QFontMetrics(m_text->font()).height() * 3 / 2;
    m_icon->setPixmap(outcomePixmap(outcome.kind, size, devicePixelRatioF()));
    m_icon->setFixedSize(size, size);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, tint(outcome.kind));
    colours.setColor(QPalette::WindowText, outcomeColor(outcome.kind));
    setPalette(colours);
    for (QLabel* label : {m_text, m_counts}) {
        QPalette dark = label->palette();
        dark.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
        label->setPalette(dark);
    }
}

void OutcomeBand::announce() {
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    auto* band = static_cast<BandAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (QAccessibleInterface* announcement = band ? band->announcement() : nullptr) {
        QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

BatchHead::BatchHead(QWidget* parent)
    : QFrame(parent)
    , m_pages(new QStackedLayout)
    , m_running(new QWidget(this))
    , m_bar(new FittedBar(m_running))
    , m_time(new QLabel(m_running))
    , m_counts(new QLabel(m_running))
    , m_band(new OutcomeBand(this)) {
    setObjectName(QStringLiteral("fraBatch"));
    setAccessibleName(QStringLiteral("Batch"));
    m_bar->setObjectName(QStringLiteral("barBatch"));
    m_bar->setAccessibleName(QStringLiteral("Batch progress"));
    m_bar->setMinimumHeight(qMax(20, m_bar->fontMetrics().height() + 6));
    m_time->setObjectName(QStringLiteral("lblBatchTime"));
    m_counts->setObjectName(QStringLiteral("lblCounts"));
    for (QLabel* label : {m_time, m_counts})
        label->setTextFormat(Qt::PlainText);
    m_counts->setWordWrap(true);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_bar, 1);
    line->addWidget(m_time);
    auto* running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(4);
    running->addLayout(line);
    running->addWidget(m_counts);
    running->addStretch(1);
    // The band takes the place of the bar and the counts: the rows below do not move when a
    // batch ends.
    m_pages->addWidget(m_running);
    m_pages->addWidget(m_band);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_pages);
    clear();
}

void BatchHead::showBar(int percent, bool drawn) {
    const int shown = drawn ? percent : -1;
    if (shown == m_percent)
        return;
    m_percent = shown;
    const QColor back = drawn ? RunBarBackColor : palette().color(QPalette::Window);
    m_bar->setForeColor(drawn ? RunBarForeColor : back);
    m_bar->setValue(drawn ? percent : 0);
    m_bar->setBackColor(back); // draws
}

void BatchHead::showRun(double fraction, qint64 remainingMs, const BatchCounts& counts,
                        int powerCycles, const QString& silent) {
    m_pages->setCurrentWidget(m_running);
    m_bar->show();
    // Never 100 % before the last unit is done.
    const int percent = fraction < 0 ? 0 : qBound(0, int(fraction * 100), fraction < 1 ? 99 : 100);
    showBar(percent, fraction >= 0);
    const QString time = !silent.isEmpty()  ? silent
                         : remainingMs >= 0 ? BatchSummary::remainingText(remainingMs)
                                            : QString();
    if (m_time->text() != time)
        m_time->setText(time);
    const QString line = BatchSummary::countsLine(counts, powerCycles);
    if (m_counts->text() != line)
        m_counts->setText(line);
}

void BatchHead::showOutcome(const BatchSummary::Outcome& outcome, const BatchCounts& counts) {
    if (m_percent >= 0)
        showBar(100, true);
    m_time->clear();
    m_counts->setText(BatchSummary::countsLine(counts, 0));
    m_band->showOutcome(outcome, m_counts->text());
    m_pages->setCurrentWidget(m_band);
    m_band->announce();
}

// Before the first batch the head keeps its room, with nothing in it.
void BatchHead::clear() {
    m_pages->setCurrentWidget(m_running);
    m_bar->hide();
    showBar(0, false);
    m_time->clear();
    m_counts->clear();
    QSizePolicy keep = m_bar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_bar->setSizePolicy(keep);
}
