// SPDX-License-Identifier: MIT
#include "record/recordstore.h"

#include "platform/visibletext.h"
#include "record/forwarder.h"
#include "record/quietthread.h"
#include "record/recordmailbox_p.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <deque>
#include <set>

#include <unistd.h>

void parkAbandonedThread() {
    for (;;)
        ::pause();
}

namespace {

using Fault = LocalDatabase::Fault;

struct Job {
    quint64 ticket = 0;
    UnitRecord row;
};

// What a warning is about: each is given once.
enum class Notice {
    NetworkFileSystem,
    Locked,
    ReadOnly,
    Full,
    Damaged,
    DamagedKept,
    Newer,
    Failed,
    BadUrl
};

QString shown(const QString& path) {
    return VisibleText::escaped(path);
}

} // namespace

// The writer's thread: takes the rows in order and stores each in its own transaction.
class WriterThread : public QThread {
public:
    WriterThread(const RecordStoreOptions& options, QString path,
                 std::shared_ptr<WorkerControl> control, std::shared_ptr<RecordMailbox> mailbox,
                 std::function<void()> stored)
        : m_options(options)
        , m_path(std::move(path))
        , m_control(std::move(control))
        , m_mailbox(std::move(mailbox))
        , m_stored(std::move(stored)) {}

    // The rows handed over, guarded by the control's mutex.
    std::deque<Job> queue;

protected:
    void run() override {
        QuietThread::silenceQtMessages();
        QDeadlineTimer retryAt(QDeadlineTimer::Forever);
        for (;;) {
            std::deque<Job> jobs;
            bool stop = false;
            {
                QMutexLocker locker(&m_control->mutex);
                while (queue.empty() && !m_control->stopping &&
                       !(!m_backlog.empty() && retryAt.hasExpired()))
                    m_control->wake.wait(&m_control->mutex,
                                         m_backlog.empty() ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                           : retryAt);
                jobs.swap(queue);
                stop = m_control->stopping;
            }
            checkAbandoned();
            bool storedAny = false;
            if (!m_backlog.empty())
                storedAny = writeBacklog();
            for (Job& job : jobs) {
                bool stored = false;
                if (m_backlog.empty()) {
                    stored = write(job.row);
                    storedAny = storedAny || stored;
                }
                if (!stored)
                    keep(job.row);
                m_mailbox->postReceipt({job.ticket, stored, stored ? job.row.localId : 0});
            }
            if (storedAny && m_stored)
                m_stored();
            if (!m_backlog.empty())
                retryAt.setRemainingTime(m_options.retryIntervalMs);
            if (stop) {
                // The connection belongs to this thread: it goes here, not with the object.
                m_db.close();
                return;
            }
        }
    }

private:
    void checkAbandoned() const {
        if (m_control->abandoned)
            parkAbandonedThread();
    }

    void tell(Notice notice, const QString& text) {
        if (m_told.insert(notice).second)
            m_mailbox->postWarning(text);
    }

    void keep(const UnitRecord& row) {
        m_backlog.push_back(row);
        while (int(m_backlog.size()) > m_options.backlogLimit)
            m_backlog.pop_front();
    }

    // Writes the kept rows, oldest first, until one fails.
    bool writeBacklog() {
        bool storedAny = false;
        while (!m_backlog.empty()) {
            if (!write(m_backlog.front()))
                break;
            storedAny = true;
            m_backlog.pop_front();
        }
        return storedAny;
    }

    void report(Fault fault) {
        const QString path = shown(m_path);
        const QString reason = VisibleText::escaped(m_db.errorText());
        switch (fault) {
        case Fault::None:
            return;
        case Fault::Locked:
            tell(Notice::Locked, QStringLiteral("The production record %1 is locked by another "
                                                "program: units are recorded once it is free.")
                                     .arg(path));
            return;
        case Fault::ReadOnly:
            tell(Notice::ReadOnly,
                 QStringLiteral("The production record %1 cannot be written (%2): units are not "
                                "recorded until it can be.")
                     .arg(path, reason));
            return;
        case Fault::Full:
            tell(Notice::Full, QStringLiteral("The disk of the production record %1 is full: "
                                              "units are recorded once there is room.")
                                   .arg(path));
            return;
        case Fault::NewerSchema:
            tell(Notice::Newer, QStringLiteral("The production record %1 was made by a newer "
                                               "version of Kestrova (schema %2): units are not "
                                               "recorded in it.")
                                    .arg(path)
                                    .arg(m_db.foundSchemaVersion()));
            return;
        case Fault::Corrupt:
        case Fault::Failed:
            tell(Notice::Failed, QStringLiteral("The production record %1 cannot be written "
                                                "(%2): units are not recorded until it can be.")
                                     .arg(path, reason));
            return;
        }
    }

    // Sets the damaged file aside, so that a new one can be made. False when it stays.
    bool setAside() {
        const ino_t inode = m_db.inode();
        m_db.close();
        QString aside;
        QString error;
        if (!LocalDatabase::setAside(m_path, inode, &aside, &error)) {
            tell(Notice::DamagedKept,
                 QStringLiteral("The production record %1 is damaged and could not be set aside "
                                "(%2): units are not recorded.")
                     .arg(shown(m_path), VisibleText::escaped(error)));
            return false;
        }
        if (!aside.isEmpty())
            tell(Notice::Damaged, QStringLiteral("The production record %1 was damaged: it was "
                                                 "set aside as %2 and a new one was begun.")
                                      .arg(shown(m_path), shown(aside)));
        return true;
    }

    bool open() {
        LocalDatabase::Options options;
        options.busyTimeoutMs = m_faulty ? m_options.faultBusyTimeoutMs : m_options.busyTimeoutMs;
        options.networkFileSystem = m_options.networkFileSystem;
        Fault fault = m_db.openForWriting(m_path, options);
        checkAbandoned();
        if (fault == Fault::Corrupt && setAside()) {
            fault = m_db.openForWriting(m_path, options);
            checkAbandoned();
        }
        if (fault != Fault::None) {
            report(fault);
            m_faulty = true;
            return false;
        }
        if (m_db.onNetworkFileSystem())
            tell(Notice::NetworkFileSystem,
                 QStringLiteral("The production record %1 is on a network file system: it is "
                                "written with SQLite's rollback journal there, as WAL needs "
                                "memory that all its writers share.")
                     .arg(shown(m_path)));
        return true;
    }

    bool write(UnitRecord& row) {
        // The file set aside or replaced meanwhile (by another program): follow the path.
        if (m_db.isOpen() && !m_db.stillAtPath())
            m_db.close();
        if (!m_db.isOpen() && !open())
            return false;
        Fault fault = m_db.insert(row);
        checkAbandoned();
        if (fault == Fault::Corrupt && setAside() && open()) {
            fault = m_db.insert(row);
            checkAbandoned();
        }
        if (fault == Fault::None) {
            if (m_faulty) {
                m_faulty = false;
                m_db.setBusyTimeout(m_options.busyTimeoutMs);
            }
            return true;
        }
        report(fault);
        if (!m_faulty) {
            m_faulty = true;
            m_db.setBusyTimeout(m_options.faultBusyTimeoutMs);
        }
        return false;
    }

    const RecordStoreOptions m_options;
    const QString m_path;
    std::shared_ptr<WorkerControl> m_control;
    std::shared_ptr<RecordMailbox> m_mailbox;
    std::function<void()> m_stored;
    LocalDatabase m_db;
    std::deque<UnitRecord> m_backlog; // rows not stored yet, oldest first
    std::set<Notice> m_told;
    bool m_faulty = false; // the last attempt failed
};

struct RecordStore::Worker {
    std::shared_ptr<WorkerControl> control = std::make_shared<WorkerControl>();
    WriterThread* writer = nullptr;
    std::unique_ptr<Forwarder> forwarder;
};

RecordStore::RecordStore(RecordStoreOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_path(m_options.path.isEmpty() ? LocalDatabase::defaultPath() : m_options.path)
    , m_host(Record::hostName())
    , m_mailbox(std::make_shared<RecordMailbox>()) {
    qRegisterMetaType<RecordReceipt>();
    m_mailbox->owner = this;
    m_mailbox->deliver = [this] { deliver(); };
    if (!m_options.enabled) {
        m_pending = 0;
        return;
    }
    m_worker = std::make_unique<Worker>();
    std::function<void()> stored;
    if (!m_options.forwardUrl.isEmpty()) {
        QString error;
        const auto url = SharedDatabaseUrl::parse(m_options.forwardUrl, &error);
        if (url) {
            ForwarderOptions forward;
            forward.localPath = m_path;
            forward.url = *url;
            forward.connectTimeoutS = m_options.connectTimeoutS;
            forward.backoffStartMs = m_options.backoffStartMs;
            forward.backoffMaxMs = m_options.backoffMaxMs;
            forward.idleCheckMs = m_options.idleCheckMs;
            forward.busyTimeoutMs = m_options.busyTimeoutMs;
            forward.networkFileSystem = m_options.networkFileSystem;
            m_worker->forwarder = std::make_unique<Forwarder>(forward, m_mailbox);
            stored = m_worker->forwarder->waker();
            m_forwarding = true;
        } else {
            // The URL is not quoted back: it may hold a password.
            m_mailbox->postWarning(
                QStringLiteral("The shared record database of the settings is not used: %1.")
                    .arg(VisibleText::escaped(error)));
        }
    }
    if (!m_forwarding)
        m_pending = 0;
    m_worker->writer =
        new WriterThread(m_options, m_path, m_worker->control, m_mailbox, std::move(stored));
    m_worker->writer->start();
    if (m_worker->forwarder)
        m_worker->forwarder->start();
}

RecordStore::~RecordStore() {
    m_callbacks.clear();
    shutdown(ShutdownBudgetMs);
}

quint64 RecordStore::submit(const UnitRecord& row, Done done) {
    const quint64 ticket = m_nextTicket++;
    m_callbacks.insert(ticket, std::move(done));
    if (!m_worker || m_shutDown) {
        m_mailbox->postReceipt({ticket, false, 0});
        return ticket;
    }
    Job job{ticket, row};
    // What the store can tell itself, so that a row is never refused for it.
    if (job.row.host.isEmpty())
        job.row.host = m_host;
    if (!job.row.finished.isValid()) {
        // One reading of the clock, so that start and end lie exactly the elapsed time apart.
        const QDateTime now = QDateTime::currentDateTime();
        job.row.setTimes(now.addMSecs(-job.row.elapsedMs), now);
    }
    if (!job.row.started.isValid())
        job.row.started = job.row.finished.addMSecs(-job.row.elapsedMs);
    QMutexLocker locker(&m_worker->control->mutex);
    m_worker->writer->queue.push_back(std::move(job));
    m_worker->control->wake.wakeAll();
    return ticket;
}

void RecordStore::deliver() {
    std::deque<RecordMailbox::Receipt> receipts;
    QStringList warnings;
    std::optional<qint64> pending;
    {
        QMutexLocker locker(&m_mailbox->mutex);
        receipts.swap(m_mailbox->receipts);
        warnings.swap(m_mailbox->warnings);
        pending.swap(m_mailbox->pending);
        m_mailbox->posted = false;
    }
    // A function called here may delete this store.
    QPointer<RecordStore> self(this);
    for (const QString& text : std::as_const(warnings)) {
        m_warnings << text;
        Q_EMIT warning(text);
        if (!self)
            return;
    }
    for (const RecordMailbox::Receipt& receipt : receipts) {
        answer({receipt.ticket, receipt.stored, receipt.localId});
        if (!self)
            return;
    }
    if (pending && *pending != m_pending) {
        m_pending = *pending;
        Q_EMIT pendingChanged(m_pending);
    }
}

void RecordStore::answer(const RecordReceipt& receipt) {
    const auto found = m_callbacks.find(receipt.ticket);
    if (found == m_callbacks.end())
        return;
    const Done done = std::move(found.value());
    m_callbacks.erase(found);
    QPointer<RecordStore> self(this);
    if (done)
        done(receipt);
    if (self)
        Q_EMIT committed(receipt);
}

bool RecordStore::shutdown(int milliseconds) {
    if (m_shutDown)
        return true;
    m_shutDown = true;
    bool clean = true;
    if (m_worker) {
        const QDeadlineTimer deadline(milliseconds);
        // Both are told at once: the forwarder only needs to come out of what it is doing,
        // and the rows it does not send now go next time.
        m_worker->control->stop();
        if (m_worker->forwarder)
            m_worker->forwarder->requestStop();
        if (m_worker->writer->wait(deadline)) {
            delete m_worker->writer;
        } else {
            m_worker->control->abandoned = true;
            clean = false;
        }
        m_worker->writer = nullptr;
        if (m_worker->forwarder && !m_worker->forwarder->stop(deadline))
            clean = false;
        m_worker->forwarder.reset();
    }
    // Every receipt that came, then every row still waiting as not stored.
    QPointer<RecordStore> self(this);
    deliver();
    if (!self)
        return clean;
    QList<quint64> waiting = m_callbacks.keys();
    std::sort(waiting.begin(), waiting.end());
    for (quint64 ticket : waiting) {
        answer({ticket, false, 0});
        if (!self)
            return clean;
    }
    QMutexLocker locker(&m_mailbox->mutex);
    m_mailbox->owner = nullptr;
    return clean;
}
