// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

// What the record's worker threads tell the thread that owns the record store: receipts of
// stored rows, warnings and the count of rows that wait for the shared server. A worker only
// appends here and asks for one queued call of `deliver` on the owner's thread; the owner
// takes everything at once there. The owner may go before a worker that is blocked in a
// database call: it clears `owner` first, and nothing is posted to it afterwards.
struct RecordMailbox {
    struct Receipt {
        quint64 ticket = 0;
        bool stored = false;
        qint64 localId = 0;
    };

    QMutex mutex;
    QObject* owner = nullptr;
    std::function<void()> deliver; // runs on the owner's thread
    bool posted = false;
    std::deque<Receipt> receipts;
    QStringList warnings;
    std::optional<qint64> pending;

    void postReceipt(const Receipt& receipt) {
        QMutexLocker locker(&mutex);
        receipts.push_back(receipt);
        postLocked();
    }
    void postWarning(const QString& text) {
        QMutexLocker locker(&mutex);
        warnings << text;
        postLocked();
    }
    void postPending(qint64 count) {
        QMutexLocker locker(&mutex);
        pending = count;
        postLocked();
    }

private:
    void postLocked() {
        if (owner == nullptr || posted)
            return;
        posted = true;
        QMetaObject::invokeMethod(owner, deliver, Qt::QueuedConnection);
    }
};

// The stop request of one worker thread, and how it waits between its rounds.
struct WorkerControl {
    QMutex mutex;
    QWaitCondition wake;
    bool stopping = false;
    bool woken = false;
    // Set when the owner stopped waiting for the thread (it was blocked in a call to a
    // database): from then on the thread touches nothing shared and only parks.
    std::atomic<bool> abandoned{false};

    void stop() {
        QMutexLocker locker(&mutex);
        stopping = true;
        wake.wakeAll();
    }
    void poke() {
        QMutexLocker locker(&mutex);
        woken = true;
        wake.wakeAll();
    }
};

// Parks the calling worker thread for good, when its owner has gone on without it. The
// process ends around it; the thread never returns into objects that may be going.
[[noreturn]] void parkAbandonedThread();
