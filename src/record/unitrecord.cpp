// SPDX-License-Identifier: MIT
#include "record/unitrecord.h"

#include <QSysInfo>
#include <QUuid>

#include <array>
#include <utility>

namespace {

// Converts the record's enums to their stored names and back, and its times to and from UTC text.
// Each enum has one table, which nameOf() and fromName() search in opposite directions. A
// UnitRecord's times are set in UTC with the local offset beside them, from which localDate()
// works out the day.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<std::pair<Enum, QLatin1StringView>, N>& names,
                             QStringView name) {
    for (const auto& [value, text] : names) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

template <typename Enum, std::size_t N>
QString nameOf(const std::array<std::pair<Enum, QLatin1StringView>, N>& names, Enum value) {
    for (const auto& [entry, text] : names) {
        if (entry == value)
            return text;
    }
    return {};
}

using Record::Operation;
using Record::Outcome;
using Record::Stage;

// A new enumerator needs its own row and a larger count; without the row, nameOf() gives a null
// string for it.
constexpr std::array<std::pair<Operation, QLatin1StringView>, 3> OperationNames{{
    {Operation::Download, QLatin1StringView("download")},
    {Operation::Upload, QLatin1StringView("upload")},
    {Operation::Verification, QLatin1StringView("verification")},
}};
constexpr std::array<std::pair<Outcome, QLatin1StringView>, 3> OutcomeNames{{
    {Outcome::Succeeded, QLatin1StringView("succeeded")},
    {Outcome::Failed, QLatin1StringView("failed")},
    {Outcome::Canceled, QLatin1StringView("canceled")},
}};
constexpr std::array<std::pair<Stage, QLatin1StringView>, 5> StageNames{{
    {Stage::None, QLatin1StringView("")},
    {Stage::Contact, QLatin1StringView("contact")},
    {Stage::Programming, QLatin1StringView("programming")},
    {Stage::Verification, QLatin1StringView("verification")},
    {Stage::Upload, QLatin1StringView("upload")},
}};

} // namespace

namespace Record {

QString operationName(Operation operation) {
    return nameOf(OperationNames, operation);
}
QString outcomeName(Outcome outcome) {
    return nameOf(OutcomeNames, outcome);
}
QString stageName(Stage stage) {
    return nameOf(StageNames, stage);
}
std::optional<Operation> operationFromName(QStringView name) {
    return fromName(OperationNames, name);
}
std::optional<Outcome> outcomeFromName(QStringView name) {
    return fromName(OutcomeNames, name);
}
std::optional<Stage> stageFromName(QStringView name) {
    return fromName(StageNames, name);
}

QString isoTime(const QDateTime& time) {
    if (!time.isValid())
        return {};
    // The Z is literal text here, so the conversion to UTC has to come first: 10:30 at +01:00 is
    // written as 09:30 with a Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime parseIsoTime(QStringView text) {
    QDateTime time = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    // A text without Z or offset parses as local time and is refused, since its moment would
    // depend on this machine's time zone.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime)
        return {};
    return time.toUTC();
}

QString newBatchId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString hostName() {
    return QSysInfo::machineHostName();
}

} // namespace Record

QDate UnitRecord::localDate() const {
    if (!finished.isValid())
        return {};
    // Only the stored offset counts, not the machine's present time zone: 23:30 UTC with 60
    // minutes becomes 00:30 of the next day.
    return finished.toUTC().addSecs(qint64(utcOffsetMinutes) * 60).date();
}

void UnitRecord::setTimes(const QDateTime& start, const QDateTime& end) {
    started = start.toUTC();
    finished = end.toUTC();
    // Read from `end` as it was passed, which therefore has to be in local time; a UTC moment
    // would store 0.
    utcOffsetMinutes = end.offsetFromUtc() / 60;
    elapsedMs = start.msecsTo(end);
}
