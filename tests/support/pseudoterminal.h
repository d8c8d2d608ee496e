// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSocketNotifier;

// A pseudo-terminal that the program under test opens as a serial port at `path`, while the
// test holds the other end (`master`). The line is raw, the test's end does not block, and
// both ends stay open while it lives, so the program never sees a vanished peer.
class PseudoTerminal {
public:
    // Opens the pair at once; isOpen() tells whether that worked.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return !path.isEmpty(); }
    // From now on everything the program writes is appended to `fromProgram` as it arrives
    // (while the event loop runs).
    void collect();
    // Writes `bytes` towards the program; false unless all of them went.
    [[nodiscard]] bool send(const QByteArray& bytes) const;

    int master = -1;
    int slave = -1;
    QString path; // the program's end; empty when the pair could not be opened
    QByteArray fromProgram;

private:
    std::unique_ptr<QSocketNotifier> notifier;
};
