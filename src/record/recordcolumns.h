// SPDX-License-Identifier: MIT
#pragma once

#include "record/unitrecord.h"

#include <QLatin1StringView>
#include <QVariant>

#include <array>

// The columns of the record, in the order the CSV and JSON forms write them. Their names are
// the same in the local database, on the shared server, in the CSV header and as JSON keys.
namespace RecordColumns {

enum class Column {
    LocalId,
    StoreId,
    Host,
    Program,
    Batch,
    Port,
    Device,
    Unit,
    Identification,
    Operation,
    ImagePath,
    ImageSize,
    ImageChecksum,
    ImageVersion,
    ImageModel,
    Speed,
    StartedAt,
    FinishedAt,
    UtcOffsetMin,
    LocalDate,
    ElapsedMs,
    Outcome,
    Stage,
    Reason,
    ExitStatus,
    Verified,
    VerifyResult,
    ForwardedAt,
};

// How a column's value is kept: text, a whole number (NULL when not known), true or false, a
// moment (UTC text as Record::isoTime writes it) or a date ("2027-01-05").
enum class Kind { Text, Integer, Boolean, Time, Date };

struct Description {
    Column column;
    QLatin1StringView name;
    Kind kind;
};

inline constexpr std::array<Description, 28> All{{
    {Column::LocalId, QLatin1StringView("local_id"), Kind::Integer},
    {Column::StoreId, QLatin1StringView("store_id"), Kind::Text},
    {Column::Host, QLatin1StringView("host"), Kind::Text},
    {Column::Program, QLatin1StringView("program"), Kind::Text},
    {Column::Batch, QLatin1StringView("batch"), Kind::Text},
    {Column::Port, QLatin1StringView("port"), Kind::Text},
    {Column::Device, QLatin1StringView("device"), Kind::Text},
    {Column::Unit, QLatin1StringView("unit"), Kind::Integer},
    {Column::Identification, QLatin1StringView("identification"), Kind::Integer},
    {Column::Operation, QLatin1StringView("operation"), Kind::Text},
    {Column::ImagePath, QLatin1StringView("image_path"), Kind::Text},
    {Column::ImageSize, QLatin1StringView("image_size"), Kind::Integer},
    {Column::ImageChecksum, QLatin1StringView("image_checksum"), Kind::Text},
    {Column::ImageVersion, QLatin1StringView("image_version"), Kind::Text},
    {Column::ImageModel, QLatin1StringView("image_model"), Kind::Text},
    {Column::Speed, QLatin1StringView("speed"), Kind::Integer},
    {Column::StartedAt, QLatin1StringView("started_at"), Kind::Time},
    {Column::FinishedAt, QLatin1StringView("finished_at"), Kind::Time},
    {Column::UtcOffsetMin, QLatin1StringView("utc_offset_min"), Kind::Integer},
    {Column::LocalDate, QLatin1StringView("local_date"), Kind::Date},
    {Column::ElapsedMs, QLatin1StringView("elapsed_ms"), Kind::Integer},
    {Column::Outcome, QLatin1StringView("outcome"), Kind::Text},
    {Column::Stage, QLatin1StringView("stage"), Kind::Text},
    {Column::Reason, QLatin1StringView("reason"), Kind::Text},
    {Column::ExitStatus, QLatin1StringView("exit_status"), Kind::Integer},
    {Column::Verified, QLatin1StringView("verified"), Kind::Boolean},
    {Column::VerifyResult, QLatin1StringView("verify_result"), Kind::Text},
    {Column::ForwardedAt, QLatin1StringView("forwarded_at"), Kind::Time},
}};

// The columns a front end fills in: all but the store's own (local id, store id, forwarded).
bool isRowData(Column column);

// The value of a column: a QString (Text, Time, Date; a moment that is not set is a null
// QVariant), a qint64 (Integer; null when not known) or a bool.
QVariant value(const UnitRecord& row, Column column);
// Sets a column from such a value (a stored text or number); false when it is not one the
// column can hold, which leaves the row as it was.
bool setValue(UnitRecord& row, Column column, const QVariant& value);

// The names of the columns a front end fills in, joined by ", ", for a statement.
QString rowDataNames();

} // namespace RecordColumns
