// SPDX-License-Identifier: MIT
#pragma once

#include "record/localdatabase.h"
#include "record/unitrecord.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct RecordMailbox;

// What became of one submitted row.
struct RecordReceipt {
    quint64 ticket = 0;
    bool stored = false; // committed to the local record (it survives a crash from now on)
    qint64 localId = 0;  // its local id when stored
};

Q_DECLARE_METATYPE(RecordReceipt)

struct RecordStoreOptions {
    // False: the record is off; every row is answered at once as not stored.
    bool enabled = true;
    // The local record; empty: LocalDatabase::defaultPath().
    QString path;
    // The shared server, `postgresql://...`; empty: the rows stay local.
    QString forwardUrl;

    // How long a write waits for another program's lock on the file, and, once the file was
    // found locked, read-only or full, how long the next ones wait, so that each unit's line
    // is held back only briefly while the record cannot be written.
    int busyTimeoutMs = LocalDatabase::DefaultBusyTimeoutMs;
    int faultBusyTimeoutMs = 100;
    // Rows that could not be written are kept (up to backlogLimit, the oldest go first) and
    // written with the next row, or after this pause.
    int retryIntervalMs = 5000;
    int backlogLimit = 10000;

    // The forwarder: its connection time-out and its pause after a failure (doubling).
    int connectTimeoutS = 10;
    int backoffStartMs = 500;
    int backoffMaxMs = 60000;
    int idleCheckMs = 30000;

    // Tests: whether a folder is on a network file system (LocalDatabase's own test when
    // null).
    bool (*networkFileSystem)(const QString& folder) = nullptr;
};

// The production record of one process: every unit's run is one row of the local SQLite file,
// written on a thread of its own and, when a shared server is set, sent on to it by another
// (see Forwarder). The calling thread only hands over a value, so a run's event loop never
// waits for a database.
//
// A unit's line is shown only once its row is committed: submit() takes a function that is
// called on the store's thread (through its event loop, never from inside submit) once the
// row is committed or could not be. The calls come in the order of submit(). A record that
// cannot be written (read-only, locked for long, full, damaged, of a newer schema) gives one
// warning per kind of fault and answers its rows as not stored after a short wait, so the run
// goes on unchanged; the rows are kept and written once it can be written again. A damaged
// file is set aside and a new one begun.
class RecordStore : public QObject {
    Q_OBJECT

public:
    // The longest that shutdown() waits by default for the threads.
    static constexpr int ShutdownBudgetMs = 500;

    explicit RecordStore(RecordStoreOptions options = {}, QObject* parent = nullptr);
    // Stops the threads as shutdown() does, but calls none of the functions still waiting.
    ~RecordStore() override;

    using Done = std::function<void(const RecordReceipt& receipt)>;
    // Hands a row to the writer; its ticket is in the receipt. `done` (may be empty) and the
    // signal committed() follow on this object's thread. Costs the calling thread a copy of
    // the row and a lock. A row without a host is given this machine's; one without times
    // ends now (and started its elapsedMs before).
    quint64 submit(const UnitRecord& row, Done done = {});

    bool enabled() const { return m_options.enabled; }
    QString path() const { return m_path; }
    // True when rows are sent on to a shared server.
    bool forwarding() const { return m_forwarding; }
    // The warnings given so far, each once.
    QStringList warnings() const { return m_warnings; }
    // Rows that wait for the shared server, as last counted; 0 without one, -1 before the
    // first count.
    qint64 pendingCount() const { return m_pending; }
    // Rows handed over whose receipt has not come yet.
    int outstanding() const { return int(m_callbacks.size()); }

    // Stops taking rows, lets the writer finish those it has and stops the forwarder, waiting
    // at most `milliseconds` in all. Then answers every row still waiting, in order (those
    // that were stored as stored, the others as not). A thread still in a database call by the
    // deadline is left behind: it parks when the call returns, and ends with the process.
    // False when one was left behind.
    bool shutdown(int milliseconds = ShutdownBudgetMs);

Q_SIGNALS:
    void committed(const RecordReceipt& receipt);
    // A fault of the local record (once per kind of fault) or of the shared server (once per
    // outage); the front ends print it.
    void warning(const QString& text);
    void pendingChanged(qint64 count);

private:
    void deliver();
    void answer(const RecordReceipt& receipt);

    struct Worker;
    RecordStoreOptions m_options;
    QString m_path;
    QString m_host;
    bool m_forwarding = false;
    bool m_shutDown = false;
    quint64 m_nextTicket = 1;
    std::shared_ptr<RecordMailbox> m_mailbox;
    std::unique_ptr<Worker> m_worker;
    QHash<quint64, Done> m_callbacks; // tickets whose receipt has not come yet
    QStringList m_warnings;
    qint64 m_pending = -1;
};
