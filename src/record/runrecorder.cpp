// SPDX-License-Identifier: MIT
#include "record/runrecorder.h"

#include "imageinfo/binfileinfo.h"
#include "imageinfo/shownchecksum.h"
#include "kestrova_version.h"
#include "platform/portmap.h"
#include "runner/batch.h"
#include "runner/batchport.h"

#include <QFileInfo>
#include <QPointer>

namespace {

// Turns finished units into rows of the record and holds back what is shown of them until the row
// is answered. attach() makes a batch pass each unit to keepUnit(), which builds a row with
// rowOf() and queues it with its show through keep(). The store's receipt comes back to answered()
// by ticket, and flush() runs the shows from the front of m_waiting. That queue is shared by every
// path, so a later unit can't overtake an earlier one. shutdown() ends the store first and then
// empties the queue.
Record::Outcome recordOutcome(OutcomeKind kind) {
    switch (kind) {
    case OutcomeKind::Succeeded:
        return Record::Outcome::Succeeded;
    case OutcomeKind::Failed:
        return Record::Outcome::Failed;
    case OutcomeKind::Canceled:
        return Record::Outcome::Canceled;
    }
    // Reached only by a value outside the enum's cases: such a unit is kept as failed, not as a
    // success.
    return Record::Outcome::Failed;
}

Record::Stage recordStage(RunStage stage) {
    switch (stage) {
    case RunStage::Contact:
        return Record::Stage::Contact;
    case RunStage::Programming:
        return Record::Stage::Programming;
    case RunStage::Verification:
        return Record::Stage::Verification;
    case RunStage::Upload:
        return Record::Stage::Upload;
    }
    return Record::Stage::Contact;
}

// What an image's information says, without the "N/A" of a field it does not hold.
QString known(const QString& text) {
    return text == QLatin1String("N/A") ? QString() : text;
}

} // namespace

RunRecorder::RunRecorder(const Options& options, QObject* parent)
    : QObject(parent)
    , m_program(options.program + QLatin1Char(' ') + QString::fromLatin1(KestrovaVersion::Text))
    , m_exitStatus(options.exitStatus)
    , m_batch(Record::newBatchId()) {
    // Without a store m_store stays null, and keep() then takes the path that queues a show as
    // already answered.
    if (!options.store.enabled)
        return;
    m_store = new RecordStore(options.store, this);
    connect(m_store, &RecordStore::warning, this, &RunRecorder::warning);
    connect(m_store, &RecordStore::pendingChanged, this, &RunRecorder::pendingChanged);
}

RunRecorder::~RunRecorder() {
    shutdown();
}

void RunRecorder::beginBatch() {
    m_batch = Record::newBatchId();
}

RunRecorder::ImageFacts RunRecorder::imageFacts(const QString& path) {
    const QFileInfo file(path);
    ImageFacts facts;
    if (!file.isFile())
        return facts;
    facts.size = file.size();
    facts.modified = file.lastModified();
    // Size and modification time together stand for the content, so a file written again under the
    // same path is read anew when either differs.
    const auto found = m_images.constFind(path);
    if (found != m_images.cend() && found->size == facts.size && found->modified == facts.modified)
        return *found;
    // Read once for a batch's units, and again only when the file changed meanwhile.
    BinFileInfo info;
    if (ReadBinFileInfo(path, &info)) {
        facts.checksum = shownChecksum(info, true);
        facts.version = known(info.Version);
        facts.model = known(info.Model);
    }
    // Bounds the cache by dropping it whole: the 17th path still goes in, the 18th finds 17
    // entries, clears them and starts over. A file that could not be read is kept too, with empty
    // texts, until it changes.
    if (m_images.size() > 16)
        m_images.clear();
    m_images.insert(path, facts);
    return facts;
}

UnitRecord RunRecorder::rowOf(const RunPlan& plan, const UnitPort& port, int sequence,
                              const UnitResult& result, const QString& verifyResult,
                              const QDateTime& answeredAt) {
    UnitRecord row;
    row.program = m_program;
    row.batch = m_batch;
    row.port = port.label;
    row.device =
        port.device.isEmpty() && port.number > 0 ? PortMap::devicePath(port.number) : port.device;
    row.unit = sequence;
    // Only 1 to 255 is kept as an identification; 0 or 256 becomes -1.
    row.identification = result.unitId > 0 && result.unitId <= 255 ? result.unitId : -1;
    row.operation = plan.operation == Operation::Upload ? Record::Operation::Upload
                                                        : Record::Operation::Download;
    row.imagePath = plan.file;
    const ImageFacts image = imageFacts(plan.file);
    row.imageSize = image.size;
    row.imageChecksum = image.checksum;
    row.imageVersion = image.version;
    row.imageModel = image.model;
    row.speed = result.lineSpeed;

    const QDateTime finished =
        result.finishedAt.isValid() ? result.finishedAt : QDateTime::currentDateTimeUtc();
    row.finished = finished.toUTC();
    // An answer later than the finish, as after a clock that was set back, is not used, since it
    // would give a negative duration. Answered at 10:00:05 and finished at 10:00:47 gives 42000
    // ms.
    if (answeredAt.isValid() && answeredAt <= finished) {
        row.started = answeredAt.toUTC();
        row.elapsedMs = row.started.msecsTo(row.finished);
    } else {
        // Without a usable answer time the result's own duration counts, never below 0, and a
        // missing start is reckoned back from the finish by that duration.
        row.elapsedMs = qMax<qint64>(0, result.elapsedMs);
        row.started = result.startedAt.isValid() ? result.startedAt.toUTC()
                                                 : row.finished.addMSecs(-row.elapsedMs);
    }
    // The offset in force at the finish, in minutes: 7200 seconds becomes 120.
    row.utcOffsetMinutes = finished.toLocalTime().offsetFromUtc() / 60;

    const UnitOutcome& outcome = result.outcome;
    row.outcome = recordOutcome(outcome.kind);
    row.stage = outcome.succeeded() ? Record::Stage::None : recordStage(outcome.stage);
    row.reason = outcome.text;
    row.exitStatus = m_exitStatus ? m_exitStatus(outcome) : 0;
    row.verified = result.verified;
    row.verifyResult = verifyResult;
    return row;
}

void RunRecorder::keep(const std::optional<UnitRecord>& row, std::function<void()> show) {
    Waiting entry;
    entry.show = std::move(show);
    if (row && m_store && !m_shutDown) {
        // The ticket is known only once submit() returns; its answer never comes before that
        // (it comes from the event loop).
        m_waiting.push_back(std::move(entry));
        const quint64 ticket = m_store->submit(
            *row, [this](const RecordReceipt& receipt) { answered(receipt.ticket); });
        // The entry is still the last one here, because no answer and so no show can run between
        // the push and this line.
        m_waiting.back().ticket = ticket;
        return;
    }
    // An entry without a row has nothing to wait for, but it goes through the queue all the same
    // so that it stays behind the rows before it.
    entry.answered = true;
    m_waiting.push_back(std::move(entry));
    flush();
}

void RunRecorder::keepUnit(const BatchPort& port, int sequence, const UnitResult& result,
                           std::function<void()> show) {
    // A station's unit starts at its first answer already; a port of once started its run
    // before the unit answered.
    const QDateTime answeredAt = port.isStation() ? QDateTime() : m_answeredAt.take(&port);
    std::optional<UnitRecord> row;
    // A unit that never answered gets no row, yet its show is still handed on, or the unit would
    // never be let go.
    if (result.answered) {
        const RunRecord* record = port.run()->record();
        row = rowOf(port.plan(), port.port(), sequence, result,
                    record ? record->verifyResult() : QString(), answeredAt);
    }
    keep(row, std::move(show));
}

void RunRecorder::attach(Batch& batch) {
    connect(&batch, &Batch::answered, this, [this](BatchPort* port, int) {
        m_answeredAt.insert(port, QDateTime::currentDateTimeUtc());
    });
    // The keys are pointers to the batch's ports; cleared here, a later port at the same address
    // can't pick up an old time.
    connect(&batch, &QObject::destroyed, this, [this] { m_answeredAt.clear(); });
    QPointer<RunRecorder> self(this);
    batch.setUnitHold([self](BatchPort* port, int sequence, const UnitResult& result,
                             std::function<void()> release) {
        // The batch may outlive this object, and a unit it holds would then wait forever: it is
        // released at once.
        if (!self) {
            release();
            return;
        }
        self->keepUnit(*port, sequence, result, std::move(release));
    });
}

void RunRecorder::answered(quint64 ticket) {
    // Answers may come in another order than the rows. When the second row is answered first it is
    // only marked, and flush() runs both shows once the first is answered.
    for (Waiting& entry : m_waiting) {
        if (entry.ticket == ticket) {
            entry.answered = true;
            break;
        }
    }
    flush();
}

// Runs the shows at the front whose rows have been answered. A show may hand over the next
// unit, or end this object's owner's run: the loop takes one at a time and stops when this
// object goes.
void RunRecorder::flush() {
    // A show that calls keep() gets here again; the loop already running takes up the new entry,
    // so shows don't nest.
    if (m_flushing)
        return;
    m_flushing = true;
    QPointer<RunRecorder> self(this);
    bool ran = false;
    while (!m_waiting.empty() && m_waiting.front().answered) {
        // Taken out of the queue before it runs, since the show may itself add entries.
        const std::function<void()> show = std::move(m_waiting.front().show);
        m_waiting.pop_front();
        ran = true;
        if (show)
            show();
        // The show may have deleted this object, so no member may be touched from here on,
        // m_flushing included.
        if (!self)
            return;
    }
    m_flushing = false;
    if (ran && m_waiting.empty())
        Q_EMIT drained();
}

bool RunRecorder::shutdown(int milliseconds) {
    if (m_shutDown)
        return true;
    // Set before the store stops, so that a unit handed over by a show during the shutdown is
    // queued without a row instead of going to a store that is closing.
    m_shutDown = true;
    bool clean = true;
    // The store answers every row still waiting (stored or not), and so lets their shows run;
    // any left after that (a show that was waiting behind them) runs now.
    if (m_store)
        clean = m_store->shutdown(milliseconds);
    for (Waiting& entry : m_waiting)
        entry.answered = true;
    flush();
    return clean;
}
