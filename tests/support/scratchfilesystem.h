// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A file system of its own for a test that needs the disk to be full or read-only: a small
// tmpfs mounted on a temporary folder in a mount namespace of the test's own, so that nothing
// of it outlives the test process and no other process sees it. Needs root (or the right to
// mount); isValid() is false elsewhere, with the reason in why(), and the test skips.
//
//     ScratchFileSystem disk(64 * 1024);
//     if (!disk.isValid())
//         QSKIP(qPrintable(disk.why()));
//     ... write the files the test starts from ...
//     QVERIFY(disk.fill());  // no room left
class ScratchFileSystem {
public:
    explicit ScratchFileSystem(qint64 bytes = 64 * 1024);
    ~ScratchFileSystem(); // unmounts
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString why() const { return m_why; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // Takes up the room that is left, but for about `leaveFree` bytes, with a file of its own.
    bool fill(qint64 leaveFree = 0);
    // Gives the room back.
    void release();
    // Makes the whole file system read-only (true) or writable again.
    bool setReadOnly(bool readOnly);

private:
    QString m_mountPoint;
    QString m_path; // the mount point once mounted
    QString m_why;
    qint64 m_bytes = 0;
};
