// SPDX-License-Identifier: MIT
#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

// One row of the production record: one unit's run, from the moment the unit answered to its
// outcome. A download and its verification are one row. The front ends fill it in when a
// unit's outcome is known; the record store gives it its local id.
namespace Record {

// What the run did. A download with a verification is a Download whose `verified` and
// `verifyResult` tell the verification.
enum class Operation { Download, Upload, Verification };
enum class Outcome { Succeeded, Failed, Canceled };
// Where a run that did not succeed stopped; None for one that succeeded.
enum class Stage { None, Contact, Programming, Verification, Upload };

// The names the record stores and shows: "download", "upload", "verification"; "succeeded",
// "failed", "canceled"; "" (none), "contact", "programming", "verification", "upload".
QString operationName(Operation operation);
QString outcomeName(Outcome outcome);
QString stageName(Stage stage);
std::optional<Operation> operationFromName(QStringView name);
std::optional<Outcome> outcomeFromName(QStringView name);
std::optional<Stage> stageFromName(QStringView name);

// A moment as the record writes it: UTC, ISO 8601 with milliseconds, "2027-01-05T09:30:12.345Z".
QString isoTime(const QDateTime& time);
// The moment of such a text (also without milliseconds, or with an offset instead of "Z");
// an invalid QDateTime when it is none.
QDateTime parseIsoTime(QStringView text);

// A new batch id: one for every command or bench run, shared by all its units.
QString newBatchId();
// This machine's host name, as the record keeps it.
QString hostName();

} // namespace Record

struct UnitRecord {
    // Given by the local database when the row is stored; 0 before.
    qint64 localId = 0;
    // The local database's own id (made once, when the file is made): with the host and the
    // local id it names the row on a shared server, however many databases a host has.
    QString storeId;

    QString host;    // Record::hostName()
    QString program; // the program and its version, "kestrova-flash 2.8.1000"
    QString batch;   // Record::newBatchId() of the command or bench run

    QString port;            // the COM label, "COM3"
    QString device;          // what it stands for: "/dev/ttyUSB0", "rfc2217://bench-7:2217"
    int unit = 1;            // the unit's sequence number on its port, from 1
    int identification = -1; // the unit's identification byte (0..255); -1 when not known

    Record::Operation operation = Record::Operation::Download;
    QString imagePath;     // the image programmed, or the file an upload was read into
    qint64 imageSize = -1; // bytes; -1 when not known
    QString imageChecksum;
    QString imageVersion;
    QString imageModel;
    int speed = 0; // the transfer's bit/s; 0 when not known

    QDateTime started;        // when the unit answered
    QDateTime finished;       // when its outcome was known
    int utcOffsetMinutes = 0; // the local time's offset from UTC at `finished`
    qint64 elapsedMs = 0;

    Record::Outcome outcome = Record::Outcome::Succeeded;
    Record::Stage stage = Record::Stage::None;
    QString reason;        // the line that tells the outcome
    int exitStatus = 0;    // kestrova-flash's exit status for this unit alone
    bool verified = false; // read back and found equal to the image
    QString verifyResult;  // the verification's result line; empty when none ran

    // When the row reached the shared server; invalid while it waits (or when none is set).
    QDateTime forwardedAt;

    // The local calendar date of `finished` (at utcOffsetMinutes): the summary's day.
    QDate localDate() const;
    // Sets started, finished, utcOffsetMinutes and elapsedMs from two local moments.
    void setTimes(const QDateTime& start, const QDateTime& end);

    friend bool operator==(const UnitRecord&, const UnitRecord&) = default;
};

Q_DECLARE_METATYPE(UnitRecord)
