// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryFile;

// The file an Upload writes. The unit's bytes go into a temporary file in the target's
// folder; the target itself is not touched until the whole upload is in, and then it is
// replaced in one rename. A run that fails, is cancelled or times out leaves the target as
// it was (or absent, when there was none) and no temporary file.
//
// The temporary file is named "." + target file name + ".kestrova-" + six letters or digits
// + ".part" (for "unit.bin": ".unit.bin.kestrova-a1B2c3.part"). Where the file system allows
// it, the file has no name at all while it is written and gets that name only for the
// moment of the rename, so a process that is killed leaves nothing behind; elsewhere it has
// the name from the start.
class UploadFile {
public:
    UploadFile();
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Creates the temporary file for `target`. False, with the file system's reason in
    // `reason`, when it cannot be created.
    bool open(const QString& target, QString* reason);
    bool isOpen() const;
    QString target() const { return target_; }

    // Appends bytes; false when not all of them could be written, errorText() tells why.
    bool write(const QByteArray& bytes);
    // The file system's reason of the last failed write ("No space left on device").
    QString errorText() const;
    // Bytes written so far.
    qint64 size() const;

    // Puts the written bytes in place of the target: flushed to the disk, given the
    // target's permissions (a new target gets those of a newly created file), then renamed
    // over the target in one step. False with the reason when a step fails; the temporary
    // file is removed either way and the target is then as it was.
    bool commit(QString* reason);

    // Removes the temporary file; the target stays as it was. Harmless when nothing is open.
    void discard();

    // The name pattern of the temporary files, as a wildcard ("*" any text, "?" one
    // character), and whether a file name follows it.
    static QString temporaryNamePattern();
    static bool isTemporaryName(const QString& fileName);

private:
    std::unique_ptr<QTemporaryFile> file_;
    QString target_;
    qint64 written_ = 0;
    QString writeError_; // why the last write failed
};
