// SPDX-License-Identifier: MIT
#include "record/recordcolumns.h"

#include <QStringList>

namespace RecordColumns {

namespace {

// The row keeps a number that is not known as a reserved value: -1 for the identification and the
// image size, 0 for the speed. Here it turns into NULL, and setValue() turns NULL back into the
// same value, so the two must change together.
QVariant nullableNumber(qint64 number, qint64 unknown) {
    return number == unknown ? QVariant() : QVariant(number);
}

// A text as a value that is never NULL: the drivers store a null QString as NULL.
QVariant textValue(const QString& text) {
    // An empty literal is not null, so a text that was never set is kept as an empty one, and JSON
    // shows it as "" rather than null.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QVariant timeValue(const QDateTime& time) {
    return time.isValid() ? QVariant(Record::isoTime(time)) : QVariant();
}

// A whole number from a stored value: a number, or its decimal text.
bool numberOf(const QVariant& value, qint64* number) {
    // The type a number arrives in depends on where the value came from, hence the several cases.
    // A type not listed, a double for one, is refused rather than rounded.
    bool ok = false;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
        *number = value.toLongLong(&ok);
        return ok;
    case QMetaType::Bool:
        *number = value.toBool() ? 1 : 0;
        return true;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        *number = value.toString().toLongLong(&ok);
        return ok;
    default:
        return false;
    }
}

} // namespace

bool isRowData(Column column) {
    return column != Column::LocalId && column != Column::StoreId && column != Column::ForwardedAt;
}

QVariant value(const UnitRecord& row, Column column) {
    switch (column) {
    case Column::LocalId:
        return row.localId;
    case Column::StoreId:
        return textValue(row.storeId);
    case Column::Host:
        return textValue(row.host);
    case Column::Program:
        return textValue(row.program);
    case Column::Batch:
        return textValue(row.batch);
    case Column::Port:
        return textValue(row.port);
    case Column::Device:
        return textValue(row.device);
    case Column::Unit:
        // Widened so that the QVariant holds a LongLong. RecordFormat writes only that type as a
        // bare number; an int would fall into its text branch and come out quoted in JSON.
        return qint64(row.unit);
    case Column::Identification:
        return nullableNumber(row.identification, -1);
    case Column::Operation:
        return textValue(Record::operationName(row.operation));
    case Column::ImagePath:
        return textValue(row.imagePath);
    case Column::ImageSize:
        return nullableNumber(row.imageSize, -1);
    case Column::ImageChecksum:
        return textValue(row.imageChecksum);
    case Column::ImageVersion:
        return textValue(row.imageVersion);
    case Column::ImageModel:
        return textValue(row.imageModel);
    case Column::Speed:
        return nullableNumber(row.speed, 0);
    case Column::StartedAt:
        return timeValue(row.started);
    case Column::FinishedAt:
        return timeValue(row.finished);
    case Column::UtcOffsetMin:
        return qint64(row.utcOffsetMinutes);
    case Column::LocalDate: {
        const QDate date = row.localDate();
        return date.isValid() ? QVariant(date.toString(Qt::ISODate)) : QVariant();
    }
    case Column::ElapsedMs:
        return row.elapsedMs;
    case Column::Outcome:
        return textValue(Record::outcomeName(row.outcome));
    case Column::Stage:
        return textValue(Record::stageName(row.stage));
    case Column::Reason:
        return textValue(row.reason);
    case Column::ExitStatus:
        return qint64(row.exitStatus);
    case Column::Verified:
        return row.verified;
    case Column::VerifyResult:
        return textValue(row.verifyResult);
    case Column::ForwardedAt:
        return timeValue(row.forwardedAt);
    }
    return {};
}

// Works in two steps: the column's kind decides how the value is converted into number, text or
// time, then the second switch stores the result in its field. Each refusal comes before the row
// is assigned to, which is what keeps the row unchanged on false.
bool setValue(UnitRecord& row, Column column, const QVariant& value) {
    // The enum's number serves as the index, so All has to list the columns in the order of the
    // enum.
    const Kind kind = All[std::size_t(column)].kind;
    qint64 number = 0;
    QString text;
    QDateTime time;
    switch (kind) {
    case Kind::Integer:
    case Kind::Boolean:
        if (value.isNull()) {
            // Three columns may be NULL and get their not-known value back: 0 for the speed, -1
            // for the identification and the image size. For another number, such as the unit,
            // NULL is refused just below and the -1 goes nowhere.
            number = column == Column::Speed ? 0 : -1;
            if (column != Column::Identification && column != Column::ImageSize &&
                column != Column::Speed)
                return false;
        } else if (!numberOf(value, &number)) {
            return false;
        }
        break;
    case Kind::Text:
        text = value.isNull() ? QString() : value.toString();
        break;
    case Kind::Time:
        // NULL leaves time invalid, meaning not set; a text that is there but does not parse is an
        // error instead.
        if (!value.isNull()) {
            time = Record::parseIsoTime(value.toString());
            if (!time.isValid())
                return false;
        }
        break;
    // Only the form is checked: "2027-02-30" is refused, but a valid date that disagrees with the
    // finished time passes, as nothing is stored.
    case Kind::Date:
        // Worked out from the finished time and the offset whenever it is asked for.
        return value.isNull() || QDate::fromString(value.toString(), Qt::ISODate).isValid();
    }
    switch (column) {
    case Column::LocalId:
        row.localId = number;
        break;
    case Column::StoreId:
        row.storeId = text;
        break;
    case Column::Host:
        row.host = text;
        break;
    case Column::Program:
        row.program = text;
        break;
    case Column::Batch:
        row.batch = text;
        break;
    case Column::Port:
        row.port = text;
        break;
    case Column::Device:
        row.device = text;
        break;
    case Column::Unit:
        row.unit = int(number);
        break;
    case Column::Identification:
        row.identification = int(number);
        break;
    case Column::Operation: {
        // A name that is not known refuses the value instead of falling back to some default;
        // outcome and stage below do the same.
        const auto operation = Record::operationFromName(text);
        if (!operation)
            return false;
        row.operation = *operation;
        break;
    }
    case Column::ImagePath:
        row.imagePath = text;
        break;
    case Column::ImageSize:
        row.imageSize = number;
        break;
    case Column::ImageChecksum:
        row.imageChecksum = text;
        break;
    case Column::ImageVersion:
        row.imageVersion = text;
        break;
    case Column::ImageModel:
        row.imageModel = text;
        break;
    case Column::Speed:
        row.speed = int(number);
        break;
    case Column::StartedAt:
        row.started = time;
        break;
    case Column::FinishedAt:
        row.finished = time;
        break;
    case Column::UtcOffsetMin:
        row.utcOffsetMinutes = int(number);
        break;
    case Column::LocalDate:
        break;
    case Column::ElapsedMs:
        row.elapsedMs = number;
        break;
    case Column::Outcome: {
        const auto outcome = Record::outcomeFromName(text);
        if (!outcome)
            return false;
        row.outcome = *outcome;
        break;
    }
    case Column::Stage: {
        const auto stage = Record::stageFromName(text);
        if (!stage)
            return false;
        row.stage = *stage;
        break;
    }
    case Column::Reason:
        row.reason = text;
        break;
    case Column::ExitStatus:
        row.exitStatus = int(number);
        break;
    case Column::Verified:
        // Any non-zero number counts as true. NULL does not get this far, as the first switch
        // refuses it for this column.
        row.verified = number != 0;
        break;
    case Column::VerifyResult:
        row.verifyResult = text;
        break;
    case Column::ForwardedAt:
        row.forwardedAt = time;
        break;
    }
    return true;
}

QString rowDataNames() {
    QStringList names;
    // The names come in the order of All, from host to verify_result, so values bound to a
    // statement built on them have to follow that order with the same columns left out.
    for (const Description& column : All) {
        if (isRowData(column.column))
            names << column.name;
    }
    return names.join(QStringLiteral(", "));
}

} // namespace RecordColumns
