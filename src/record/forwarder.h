// SPDX-License-Identifier: MIT
#pragma once

#include "record/shareddatabase.h"

#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <memory>

struct RecordMailbox;

struct ForwarderOptions {
    QString localPath; // the local record
    SharedDatabaseUrl url;
    int connectTimeoutS = SharedDatabase::DefaultConnectTimeoutS;
    // After a failed attempt the forwarder waits this long, doubling up to backoffMaxMs.
    int backoffStartMs = 500;
    int backoffMaxMs = 60000;
    // Rows sent in one transaction.
    int batchSize = 500;
    // While idle it looks for waiting rows this often too (another program may have stored
    // some and ended before it could send them).
    int idleCheckMs = 30000;
    int busyTimeoutMs = 5000;
    bool (*networkFileSystem)(const QString& folder) = nullptr;
};

// Sends the rows of the local record that wait to the shared server, on a thread of its own:
// store and forward. A row is always stored locally first; the forwarder reads the rows not
// yet sent, oldest first, sends them in one transaction (a row the server already has is
// passed over), and then marks them sent locally. A failure (the server away, slow,
// refusing) only makes it wait and try again, the wait doubling up to a limit; nothing of it
// reaches the run. A warning is posted once per outage.
class Forwarder {
public:
    Forwarder(ForwarderOptions options, std::shared_ptr<RecordMailbox> mailbox);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    void start();
    // Rows were stored: look for waiting rows now (unless waiting after a failure).
    void wake();
    // wake() as a function that stays safe to call from any thread, also once this object
    // has gone.
    std::function<void()> waker() const;
    // Asks the thread to stop, without waiting.
    void requestStop();
    // Asks the thread to stop and waits for it until the deadline. False when it is still in
    // a call to the server then: it is left behind, parks when that call returns and ends
    // with the process.
    bool stop(QDeadlineTimer deadline);

    struct Result {
        qint64 sent = 0;
        qint64 waiting = 0; // rows still waiting; -1 when the local record could not be read
        QString error;      // why not all were sent; empty when all were
    };
    // Sends everything that waits, on the calling thread, and returns (records --forward).
    static Result forwardPending(const ForwarderOptions& options);

private:
    class Thread;
    struct Control;
    std::shared_ptr<Control> m_control;
    Thread* m_thread = nullptr;
};
