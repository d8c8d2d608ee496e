// SPDX-License-Identifier: MIT
#include "record/forwarder.h"

#include "platform/visibletext.h"
#include "record/localdatabase.h"
#include "record/quietthread.h"
#include "record/recordmailbox_p.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// One attempt's end.
enum class Round { Idle, Sent, LocalFailed, SharedFailed };

// The forwarding steps over one local and one shared connection, kept between rounds.
class Sender {
public:
    Sender(const ForwarderOptions& options, const std::atomic<bool>* abandoned)
        : m_options(options)
        , m_abandoned(abandoned) {}

    // Sends up to one batch. *pending receives the rows that still wait (-1: not known).
    Round round(qint64* pending) {
        *pending = -1;
        if (!m_local.isOpen()) {
            if (!QFileInfo(m_options.localPath).isFile()) {
                *pending = 0; // nothing was ever stored
                return Round::Idle;
            }
            LocalDatabase::Options local;
            local.busyTimeoutMs = m_options.busyTimeoutMs;
            local.networkFileSystem = m_options.networkFileSystem;
            const auto fault = m_local.openForWriting(m_options.localPath, local);
            checkAbandoned();
            if (fault != LocalDatabase::Fault::None) {
                m_error = m_local.errorText();
                return Round::LocalFailed;
            }
        }
        // The file set aside (damaged) or replaced: follow the path to the new one.
        if (!m_local.stillAtPath()) {
            m_local.close();
            return round(pending);
        }
        const qint64 count = m_local.unsentCount();
        checkAbandoned();
        if (count < 0) {
            m_error = m_local.errorText();
            m_local.close();
            return Round::LocalFailed;
        }
        *pending = count;
        if (count == 0)
            return Round::Idle;
        LocalDatabase::Fault fault = LocalDatabase::Fault::None;
        const QList<UnitRecord> rows = m_local.unsent(m_options.batchSize, &fault);
        checkAbandoned();
        if (fault != LocalDatabase::Fault::None) {
            m_error = m_local.errorText();
            m_local.close();
            return Round::LocalFailed;
        }
        if (!m_shared.isOpen()) {
            const bool opened = m_shared.open(m_options.url, m_options.connectTimeoutS);
            checkAbandoned();
            if (!opened) {
                m_error = m_shared.errorText();
                return Round::SharedFailed;
            }
        }
        const bool sent = m_shared.ensureSchema() && m_shared.insert(rows);
        checkAbandoned();
        if (!sent) {
            m_error = m_shared.errorText();
            m_shared.close();
            return Round::SharedFailed;
        }
        QList<qint64> ids;
        ids.reserve(rows.size());
        for (const UnitRecord& row : rows)
            ids << row.localId;
        // Should this fail, the rows are sent again next time, and the server passes them over.
        fault = m_local.markForwarded(ids, QDateTime::currentDateTimeUtc());
        checkAbandoned();
        if (fault != LocalDatabase::Fault::None) {
            m_error = m_local.errorText();
            m_local.close();
            return Round::LocalFailed;
        }
        m_sent += rows.size();
        *pending = count - rows.size();
        return Round::Sent;
    }

    QString error() const { return m_error; }
    qint64 sent() const { return m_sent; }
    void closeShared() { m_shared.close(); }

private:
    void checkAbandoned() const {
        if (m_abandoned && m_abandoned->load())
            parkAbandonedThread();
    }

    const ForwarderOptions& m_options;
    const std::atomic<bool>* m_abandoned;
    LocalDatabase m_local;
    SharedDatabase m_shared;
    QString m_error;
    qint64 m_sent = 0;
};

QString outageWarning(const ForwarderOptions& options, const QString& reason) {
    return QStringLiteral("The shared record database %1 cannot be reached (%2): the units wait "
                          "in %3 and are sent once it answers.")
        .arg(VisibleText::escaped(options.url.display()), VisibleText::escaped(reason),
             VisibleText::escaped(options.localPath));
}

} // namespace

struct Forwarder::Control : WorkerControl {};

class Forwarder::Thread : public QThread {
public:
    Thread(ForwarderOptions options, std::shared_ptr<Control> control,
           std::shared_ptr<RecordMailbox> mailbox)
        : m_options(std::move(options))
        , m_control(std::move(control))
        , m_mailbox(std::move(mailbox)) {}

protected:
    void run() override {
        QuietThread::silenceQtMessages();
        Sender sender(m_options, &m_control->abandoned);
        int backoffMs = 0;
        QDeadlineTimer nextAttempt(0);
        bool told = false;
        qint64 lastPending = -2;
        for (;;) {
            {
                QMutexLocker locker(&m_control->mutex);
                for (;;) {
                    if (m_control->stopping) {
                        if (m_control->abandoned)
                            parkAbandonedThread();
                        return;
                    }
                    // A wake cuts short the idle wait, but not the pause after a failure.
                    if (m_control->woken && backoffMs == 0)
                        break;
                    if (nextAttempt.hasExpired())
                        break;
                    m_control->wake.wait(&m_control->mutex, nextAttempt);
                }
                m_control->woken = false;
            }
            qint64 pending = -1;
            Round result = Round::Sent;
            while (result == Round::Sent && !stopRequested()) {
                result = sender.round(&pending);
                if (pending >= 0 && pending != lastPending) {
                    lastPending = pending;
                    m_mailbox->postPending(pending);
                }
            }
            if (result == Round::SharedFailed || result == Round::LocalFailed) {
                if (result == Round::SharedFailed && !told) {
                    told = true;
                    m_mailbox->postWarning(outageWarning(m_options, sender.error()));
                }
                backoffMs = backoffMs == 0 ? m_options.backoffStartMs
                                           : std::min(backoffMs * 2, m_options.backoffMaxMs);
                nextAttempt.setRemainingTime(backoffMs);
            } else {
                if (result == Round::Idle)
                    told = false;
                backoffMs = 0;
                nextAttempt.setRemainingTime(m_options.idleCheckMs);
            }
        }
    }

private:
    bool stopRequested() {
        QMutexLocker locker(&m_control->mutex);
        return m_control->stopping;
    }

    ForwarderOptions m_options;
    std::shared_ptr<Control> m_control;
    std::shared_ptr<RecordMailbox> m_mailbox;
};

Forwarder::Forwarder(ForwarderOptions options, std::shared_ptr<RecordMailbox> mailbox)
    : m_control(std::make_shared<Control>())
    , m_thread(new Thread(std::move(options), m_control, std::move(mailbox))) {}

Forwarder::~Forwarder() {
    stop(QDeadlineTimer(0));
}

void Forwarder::start() {
    if (m_thread)
        m_thread->start();
}

void Forwarder::wake() {
    m_control->poke();
}

std::function<void()> Forwarder::waker() const {
    return [control = m_control] { control->poke(); };
}

void Forwarder::requestStop() {
    m_control->stop();
}

bool Forwarder::stop(QDeadlineTimer deadline) {
    if (!m_thread)
        return true;
    m_control->stop();
    if (!m_thread->isRunning() || m_thread->wait(deadline)) {
        delete m_thread;
        m_thread = nullptr;
        return true;
    }
    // Blocked in a call to the server: the thread keeps its objects (and this one) for good.
    m_control->abandoned = true;
    m_thread = nullptr;
    return false;
}

Forwarder::Result Forwarder::forwardPending(const ForwarderOptions& options) {
    Sender sender(options, nullptr);
    Result result;
    qint64 pending = -1;
    Round round = Round::Sent;
    while (round == Round::Sent)
        round = sender.round(&pending);
    result.sent = sender.sent();
    result.waiting = pending;
    if (round == Round::LocalFailed || round == Round::SharedFailed)
        result.error = sender.error();
    return result;
}
