// SPDX-License-Identifier: MIT
#pragma once

#include "record/recordstore.h"
#include "record/unitrecord.h"
#include "runner/runplan.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class Batch;
class BatchPort;

// What a front end keeps of the units it runs: one row of the production record for every unit
// that answered, and what the front end shows of each unit held back until that unit's row is
// committed (or could not be), so that every unit a person saw finish is in the record, even
// after the program is killed or the power fails. Nothing here waits: the rows go to the
// record store's thread and the shows follow from the event loop, in the order they were
// handed over (a unit without a row waits behind the rows before it).
//
// With the record off (RecordStoreOptions::enabled false) there is no store and every show
// runs at once, as if none of this were there.
class RunRecorder : public QObject {
    Q_OBJECT

public:
    // kestrova-flash's exit status for one unit's outcome (the record keeps it in every row).
    using ExitStatusOf = std::function<int(const UnitOutcome& outcome)>;

    struct Options {
        QString program; // "kestrova-flash": the version is added
        RecordStoreOptions store;
        ExitStatusOf exitStatus;
    };

    explicit RunRecorder(const Options& options, QObject* parent = nullptr);
    // shutdown() with its usual budget.
    ~RunRecorder() override;

    bool enabled() const { return m_store != nullptr; }
    // The store while the record is on; null when it is off.
    RecordStore* store() const { return m_store; }
    // "kestrova-flash 2.8.1000"
    QString program() const { return m_program; }

    // The batch id of the rows from now on: a new one for each command or bench run.
    void beginBatch();
    QString batch() const { return m_batch; }

    // The row of one unit's run on `port`, unit `sequence` on it, with the plan's image as it
    // is now (size, checksum, version, model; an upload's file as it was left).
    // `verifyResult`: the verification's result line, empty when none ran. `answeredAt`: when
    // the unit first answered, where the result's own start is the run's (which waited for
    // the unit); the row's time then runs from that answer.
    UnitRecord rowOf(const RunPlan& plan, const UnitPort& port, int sequence,
                     const UnitResult& result, const QString& verifyResult = QString(),
                     const QDateTime& answeredAt = QDateTime());

    // Records `row`, when there is one, and calls `show` once it is committed or could not be.
    // The shows come in the order they were handed over; one without a row, or any with the
    // record off, runs at once when nothing waits before it.
    void keep(const std::optional<UnitRecord>& row, std::function<void()> show);
    // keep() for a unit that is done on a batch's port: a row when the unit answered.
    void keepUnit(const BatchPort& port, int sequence, const UnitResult& result,
                  std::function<void()> show);
    // Makes the batch's ports hold each unit that is done until keepUnit() lets it go, so that
    // nothing hears of it (its line, its counts, its port's next unit) before its row is
    // committed.
    void attach(Batch& batch);

    // Shows that wait for their rows.
    int waiting() const { return int(m_waiting.size()); }
    // Stops the store, waiting at most `milliseconds` for its threads (RecordStore::shutdown),
    // then calls every show still waiting, in order. Rows handed over later are not kept.
    bool shutdown(int milliseconds = RecordStore::ShutdownBudgetMs);

Q_SIGNALS:
    // A fault of the record (once per kind), for the front end to show once.
    void warning(const QString& text);
    // Rows that wait for the shared server, when one is set.
    void pendingChanged(qint64 count);
    // Every show handed over has run.
    void drained();

private:
    struct Waiting {
        quint64 ticket = 0; // 0: no row
        bool answered = false;
        std::function<void()> show;
    };
    struct ImageFacts {
        qint64 size = -1;
        QDateTime modified;
        QString checksum;
        QString version;
        QString model;
    };

    void answered(quint64 ticket);
    void flush();
    ImageFacts imageFacts(const QString& path);

    QString m_program;
    ExitStatusOf m_exitStatus;
    RecordStore* m_store = nullptr; // owned (a child)
    QString m_batch;
    std::deque<Waiting> m_waiting;
    bool m_flushing = false;
    bool m_shutDown = false;
    QHash<QString, ImageFacts> m_images;             // by path: read again when the file changed
    QHash<const BatchPort*, QDateTime> m_answeredAt; // a unit's first answer, on a port of once
};
