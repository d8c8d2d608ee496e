// SPDX-License-Identifier: MIT
// Reading the record: the filters, newest first, the table, CSV and JSON forms with every
// column exactly, the summary with its yield, and the records command's exit statuses.
#include "platform/visibletext.h"
#include "record/localdatabase.h"
#include "record/recordcolumns.h"
#include "record/recordscommand.h"
#include "recordprobes.h"
#include "recordsamples.h"
#include "support/testfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

using RecordProbes::Output;
using RecordProbes::runRecords;

// The expected lists below depend on this count and on how the samples repeat: COM1 is on rows 0,
// 4 and 8, COM2 on 1, 5 and 9, while "failed" falls on rows 1, 4, 7 and 10. A different count
// means working those lists out again.
constexpr int SampleRows = 12;

// The samples of the fixture file: the last one programmed another image.
UnitRecord sample(int index, bool hostile = false) {
    // Rows 0 to 5 belong to batch b1 and rows 6 to 11 to b2, which is the split the batch filter
    // is tested against.
    UnitRecord row =
        RecordSamples::row(index < 6 ? QStringLiteral("b1") : QStringLiteral("b2"), index, hostile);
    // Row 11 alone gets version 2.42 and its own path, so the image filters have exactly one row
    // to find. The hostile rows keep the names that RecordSamples gave them, as those names are
    // what the hostile tests look at.
    if (index == SampleRows - 1 && !hostile) {
        row.imagePath = QStringLiteral("/srv/images/fw242.bin");
        row.imageVersion = QStringLiteral("2.42");
    }
    return row;
}

// A record file holding rows, written on this thread.
bool makeRecord(const QString& path, const QList<UnitRecord>& rows) {
    // The database object lives as long as this function, so its work on the file is over before a
    // test runs the command on the same path.
    LocalDatabase db;
    if (db.openForWriting(path, {}) != LocalDatabase::Fault::None)
        return false;
    // Insertion order matters. In a new file the local ids count from 1, so the sample at index i
    // gets id i + 1, and the tests use that to get from an id back to its sample. The first fault
    // ends the function with false.
    for (UnitRecord row : rows) {
        if (db.insert(row) != LocalDatabase::Fault::None)
            return false;
    }
    return true;
}

// The records of a CSV text as RFC 4180 reads them.
QList<QStringList> parseCsv(const QByteArray& bytes) {
    // A small state machine over the characters: inside quotes a comma, CR or LF is plain text,
    // outside them it is structure. It does not use the program's own CSV code, so a mistake in
    // the writer cannot hide itself here.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote has to be looked for before a single one, or the first of the pair
            // would end the quoted part. The text "a""b" in quotes gives a"b: one quote is kept
            // and the index skips its twin.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                   text[i + 1] == QLatin1Char('\n')) {
            // The last field of a record has no comma after it, so it is added here before the
            // record is closed.
            fields << field;
            records << fields;
            fields.clear();
            field.clear();
            // Steps over the LF, which would otherwise become the first character of the next
            // record.
            ++i;
        } else {
            field += c;
        }
    }
    // A record is added at its CR LF and nowhere else, so a caller that checks the number of
    // records also checks that the last one was ended properly.
    return records;
}

// The text a column value must have in CSV. A null becomes an empty field, which in this form
// looks the same as an empty string; the JSON test is the one that tells null apart.
QString csvText(const QVariant& value) {
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// C++ does not accept a braced list as the right side of <<, so the data rows need a call that
// turns the list into a QList<int>.
QList<int> indices(std::initializer_list<int> list) {
    return QList<int>(list);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() first, and calls a
// slot's _data partner before the slot itself. The two files made at the start are shared by the
// later tests, which read them; tests that need a broken or missing file use another name in the
// same folder.
class TestRecordQuery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void filters_data();
    void filters();
    void parseTime_data();
    void parseTime();
    void csvHasEveryColumnExactly();
    void jsonHasEveryColumnExactly();
    void tableShowsNamesVisibly();
    void summaryCountsAndYield();
    void summaryForms();
    void statuses_data();
    void statuses();
    void pendingCountsWaitingRows();

private:
    // The folder and everything in it are removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_plain;   // the samples
    QString m_hostile; // the samples with hostile names
};

// If a check fails here, Qt Test runs none of the other tests, so they may take both files for
// granted.
void TestRecordQuery::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_plain = m_dir.filePath(QStringLiteral("plain.db"));
    m_hostile = m_dir.filePath(QStringLiteral("hostile.db"));
    QList<UnitRecord> plain;
    QList<UnitRecord> hostile;
    for (int i = 0; i < SampleRows; ++i) {
        // Both lists are built from the same index, so row i has the same place and the same local
        // id in both files.
        plain << sample(i);
        hostile << sample(i, true);
    }
    QVERIFY(makeRecord(m_plain, plain));
    QVERIFY(makeRecord(m_hostile, hostile));
}

void TestRecordQuery::filters_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("expected"); // sample indices, newest first

    QList<int> all;
    // Counts down from 11 to 0, because the sample with the highest index finished last and the
    // command lists the newest first.
    for (int i = SampleRows - 1; i >= 0; --i)
        all << i;
    QTest::newRow("none, newest first") << QStringList() << all;
    QTest::newRow("port") << QStringList{QStringLiteral("--port"), QStringLiteral("COM2")}
                          << indices({9, 5, 1});
    // The value is joined with an equals sign here, while the port row gives it as a separate
    // argument; both spellings have to work.
    QTest::newRow("outcome") << QStringList{QStringLiteral("--outcome=failed")}
                             << indices({10, 7, 4, 1});
    QTest::newRow("batch") << QStringList{QStringLiteral("--batch"), QStringLiteral("b2")}
                           << indices({11, 10, 9, 8, 7, 6});
    QTest::newRow("host") << QStringList{QStringLiteral("--host"), QStringLiteral("station-7")}
                          << all;
    // A filter that matches nothing is no error: filters() still expects status 0 and an empty
    // error output.
    QTest::newRow("other host") << QStringList{QStringLiteral("--host"), QStringLiteral("x")}
                                << QList<int>();
    // This row and the next two reach sample 11 in three ways: by version, by file name without
    // the folder, and by full path.
    QTest::newRow("image version")
        << QStringList{QStringLiteral("--image"), QStringLiteral("2.42")} << indices({11});
    QTest::newRow("image file name")
        << QStringList{QStringLiteral("--image"), QStringLiteral("fw242.bin")} << indices({11});
    QTest::newRow("image path") << QStringList{QStringLiteral("--image"),
                                               QStringLiteral("/srv/images/fw242.bin")}
                                << indices({11});
    // The text fw24 is the beginning of fw242.bin, so an empty result shows that a name has to
    // match as a whole.
    QTest::newRow("part of a name")
        << QStringList{QStringLiteral("--image"), QStringLiteral("fw24")} << QList<int>();
    // Sample i finished at 09:30:53.345 + i s + i ms UTC.
    QTest::newRow("since a moment")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2027-01-05T09:30:58Z")}
        << indices({11, 10, 9, 8, 7, 6, 5});
    // The named second counts to its end, so the bound is really 09:30:56.000. Sample 2 finished
    // at 09:30:55.347 and is in; sample 3, at 09:30:56.348, is out.
    QTest::newRow("until the end of a second")
        << QStringList{QStringLiteral("--until"), QStringLiteral("2027-01-05T09:30:55Z")}
        << indices({2, 1, 0});
    // In UTC the range runs from 09:30:58 to the end of 09:31:00. Sample 5 at 09:30:58.350 is the
    // first one in, sample 7 at 09:31:00.352 the last; sample 8 at 09:31:01.353 is too late.
    QTest::newRow("with an offset")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2027-01-05T10:30:58+01:00"),
                       QStringLiteral("--until"), QStringLiteral("2027-01-05T10:31:00+01:00")}
        << indices({7, 6, 5});
    // A bare date means the local day, yet this row and the next hold in whatever time zone the
    // test runs. Even at UTC+14 the day ends at 10:00 UTC on 5 January, and the last sample
    // finished at 09:31:04.356 UTC.
    QTest::newRow("until a whole day")
        << QStringList{QStringLiteral("--until"), QStringLiteral("2027-01-05")} << all;
    QTest::newRow("since the next day")
        << QStringList{QStringLiteral("--since"), QStringLiteral("2027-01-06")} << QList<int>();
    // Two filters must both hold. COM1 is on rows 0, 4 and 8, and of these row 0 alone succeeded.
    QTest::newRow("port and outcome")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),
                       QStringLiteral("--outcome"), QStringLiteral("succeeded")}
        << indices({0});
}

void TestRecordQuery::filters() {
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, expected);
    // JSON is the form asked for because its lines can be parsed one by one and carry the local
    // id, whatever the filter was.
    const Output output = runRecords(arguments + QStringList{QStringLiteral("--json")}, m_plain);
    QCOMPARE(output.status, 0);
    QCOMPARE(output.err, QByteArray());
    QList<int> found;
    // The output ends with a newline, so the split leaves an empty last piece, which the loop
    // passes over.
    for (const QByteArray& line : output.out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Ids start at 1 and samples at 0. A line without an id would give -1, which is in none of
        // the expected lists.
        found << int(object.value(QStringLiteral("local_id")).toInteger()) - 1;
    }
    // Comparing whole lists checks the order as well as the selection.
    QCOMPARE(found, expected);
}

void TestRecordQuery::parseTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("until");
    QTest::addColumn<QDateTime>("expected"); // invalid: the text is refused

    const auto utc = [](int h, int m, int s, int ms) {
        return QDateTime(QDate(2027, 1, 5), QTime(h, m, s, ms), Qt::UTC);
    };
    QTest::newRow("seconds Z") << QStringLiteral("2027-01-05T09:30:12Z") << false
                               << utc(9, 30, 12, 0);
    // With until set, the result is the first moment after the named one, so that a comparison
    // with "less than" takes in the whole second: 09:30:12 gives 09:30:13.000.
    QTest::newRow("until seconds")
        << QStringLiteral("2027-01-05T09:30:12Z") << true << utc(9, 30, 13, 0);
    QTest::newRow("part of a second")
        << QStringLiteral("2027-01-05T09:30:12.5Z") << false << utc(9, 30, 12, 500);
    QTest::newRow("blank and offset")
        << QStringLiteral("2027-01-05 09:30+02:00") << false << utc(7, 30, 0, 0);
    // The step depends on how exact the text is. This one stops at the minute, so a minute is
    // added: 09:30+02:00 is 07:30 UTC and becomes 07:31.
    QTest::newRow("until a minute")
        << QStringLiteral("2027-01-05 09:30+02:00") << true << utc(7, 31, 0, 0);
    // A negative offset is added to reach UTC: 09:30:12.345 plus 1 h 30 min is 11:00:12.345.
    QTest::newRow("offset without colon")
        << QStringLiteral("2027-01-05T09:30:12.345-0130") << false << utc(11, 0, 12, 345);
    QTest::newRow("local date") << QStringLiteral("2027-01-05") << false
                                << QDateTime(QDate(2027, 1, 5), QTime(0, 0), Qt::LocalTime).toUTC();
    // The expected end is the next calendar day's local midnight, not the start plus 24 hours,
    // since a local day can be 23 or 25 hours long where the clocks change.
    QTest::newRow("until a local date")
        << QStringLiteral("2027-01-05") << true
        << QDateTime(QDate(2027, 1, 6), QTime(0, 0), Qt::LocalTime).toUTC();
    // From here on the expected value is a default QDateTime, which is invalid. The texts range
    // from a day the calendar lacks to a good date with something after it.
    QTest::newRow("no such day") << QStringLiteral("2027-02-30") << false << QDateTime();
    QTest::newRow("a word") << QStringLiteral("yesterday") << false << QDateTime();
    QTest::newRow("hour 25") << QStringLiteral("2027-01-05T25:00Z") << false << QDateTime();
    QTest::newRow("offset 24 h") << QStringLiteral("2027-01-05T09:30+24:00") << false
                                 << QDateTime();
    QTest::newRow("trailing text") << QStringLiteral("2027-01-05 junk") << false << QDateTime();
}

void TestRecordQuery::parseTime() {
    QFETCH(QString, text);
    QFETCH(bool, until);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = RecordFilter::parseTime(text, until);
    // Validity is compared before the value, so a refused text where a time was expected fails
    // here, and so does the reverse.
    QCOMPARE(parsed.isValid(), expected.isValid());
    // Milliseconds since the epoch are compared, so it does not matter in which time zone the
    // parsed value is expressed.
    if (expected.isValid())
        QCOMPARE(parsed.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void TestRecordQuery::csvHasEveryColumnExactly() {
    const Output output = runRecords({QStringLiteral("--csv")}, m_hostile);
    QCOMPARE(output.status, 0);
    const QList<QStringList> records = parseCsv(output.out);
    // One header and twelve rows. A line break inside a hostile name must be quoted, or it would
    // split its row and raise this count.
    QCOMPARE(records.size(), SampleRows + 1);
    QStringList header;
    // RecordColumns::All sets both the columns and their order, so a column added there is
    // expected here without a change to the test.
    for (const RecordColumns::Description& column : RecordColumns::All)
        header << column.name;
    QCOMPARE(records.first(), header);
    for (int i = 0; i < SampleRows; ++i) {
        UnitRecord expected = sample(i, true);
        // Record 0 is the header and the newest row comes next, so sample 11 is at index 1 and
        // sample 0 at index 12.
        const QStringList& fields = records[SampleRows - i];
        expected.localId = i + 1;
        for (qsizetype c = 0; c < qsizetype(RecordColumns::All.size()); ++c) {
            const RecordColumns::Column column = RecordColumns::All[std::size_t(c)].column;
            // The store id is created with the file and the sample cannot know it, so this column
            // has no expected value. The number of fields is still covered by its place in the
            // header.
            if (column == RecordColumns::Column::StoreId)
                continue;
            QCOMPARE(fields[c], csvText(RecordColumns::value(expected, column)));
        }
    }
}

void TestRecordQuery::jsonHasEveryColumnExactly() {
    const Output output = runRecords({QStringLiteral("--json")}, m_hostile);
    QCOMPARE(output.status, 0);
    QList<QByteArray> lines = output.out.split('\n');
    // The last line must end with a newline too, which leaves one empty piece after the split.
    // Taking it off here makes the next check a true count of rows.
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), SampleRows);
    for (int i = 0; i < SampleRows; ++i) {
        const QByteArray& line = lines[SampleRows - 1 - i];
        // No control, separator or direction character is written as it is.
        for (char c : line)
            QVERIFY(uchar(c) >= 0x20);
        // The byte loop above cannot find this direction override: in UTF-8 it takes three bytes,
        // and all of them are above 0x20. So the decoded text is searched for it.
        QVERIFY(!QString::fromUtf8(line).contains(QChar(0x202e)));
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The loop below looks at known columns and would not notice an extra key; the count does.
        QCOMPARE(object.size(), qsizetype(RecordColumns::All.size()));
        UnitRecord expected = sample(i, true);
        expected.localId = i + 1;
        for (const RecordColumns::Description& column : RecordColumns::All) {
            if (column.column == RecordColumns::Column::StoreId)
                continue;
            const QVariant value = RecordColumns::value(expected, column.column);
            const QJsonValue json = object.value(column.name);
            // A key that is missing reads as undefined, not as null, so isNull() also fails when a
            // null column was left out of the object.
            if (value.isNull())
                QVERIFY2(json.isNull(), column.name.data());
            else if (value.typeId() == QMetaType::Bool)
                QCOMPARE(json.toBool(), value.toBool());
            else if (value.typeId() == QMetaType::LongLong)
                QCOMPARE(json.toInteger(), value.toLongLong());
            else
                QCOMPARE(json.toString(), value.toString());
        }
    }
}

void TestRecordQuery::tableShowsNamesVisibly() {
    const Output output = runRecords({}, m_hostile);
    QCOMPARE(output.status, 0);
    // One header line and twelve rows. A newline in a hostile name has to be escaped, or the count
    // would be higher.
    QCOMPARE(output.out.count('\n'), SampleRows + 1);
    // The cast matters where char is signed: the bytes of a non-ASCII character would be negative
    // there and fail the comparison.
    for (char c : output.out)
        QVERIFY(uchar(c) >= 0x20 || c == '\n');
    const QString text = QString::fromUtf8(output.out);
    QVERIFY(!text.contains(QChar(0x202e)) && !text.contains(QChar(0x2029)));
    QVERIFY(text.startsWith(QLatin1String("Finished")));
    // The sample's reason has to appear in the form VisibleText::escaped() gives it, so the table
    // may neither drop hostile characters nor shorten the text.
    for (int i = 0; i < SampleRows; ++i)
        QVERIFY2(text.contains(VisibleText::escaped(sample(i, true).reason)), qPrintable(text));
    // The local time of the outcome (the rows' offset is an hour).
    QVERIFY(text.contains(QLatin1String("2027-01-05 10:30:53")));
}

void TestRecordQuery::summaryCountsAndYield() {
    RecordReader reader;
    QVERIFY(reader.openLocal(m_plain));
    QList<SummaryRow> lines;
    QVERIFY(reader.summary({}, &lines));
    // One line per version and port of the one day.
    QList<SummaryRow> expected;
    // The expected lines are counted again from the samples, without the database, so that the
    // grouping done by RecordReader is compared with an independent result.
    for (int i = 0; i < SampleRows; ++i) {
        const UnitRecord row = sample(i);
        const auto found = std::find_if(expected.begin(), expected.end(), [&](const SummaryRow& s) {
            return s.version == row.imageVersion && s.port == row.port;
        });
        // The reference into the list is used within this pass of the loop. A later emplace_back()
        // may move the elements, so it must not be kept beyond that.
        SummaryRow& line = found == expected.end()
                               ? expected.emplace_back(SummaryRow{QStringLiteral("2027-01-05"),
                                                                  row.imageVersion, row.port})
                               : *found;
        (row.outcome == Record::Outcome::Succeeded ? line.succeeded
         : row.outcome == Record::Outcome::Failed  ? line.failed
                                                   : line.canceled)++;
    }
    // The lists are compared position by position, so this has to be the reader's own order within
    // a day: version first, then port.
    std::sort(expected.begin(), expected.end(), [](const SummaryRow& a, const SummaryRow& b) {
        return std::tie(a.version, a.port) < std::tie(b.version, b.port);
    });
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].day, expected[i].day);
        QCOMPARE(lines[i].version, expected[i].version);
        QCOMPARE(lines[i].port, expected[i].port);
        QCOMPARE(lines[i].succeeded, expected[i].succeeded);
        QCOMPARE(lines[i].failed, expected[i].failed);
        QCOMPARE(lines[i].canceled, expected[i].canceled);
    }
    // A canceled unit got no verdict; no decided unit, no yield.
    QCOMPARE(SummaryRow({{}, {}, {}, 3, 1, 4}).yield().value(), 0.75);
    // Yield is succeeded over succeeded plus failed, 3 / (3 + 1) in the line above. With both at 0
    // there is nothing to divide by, and an empty result stands for "no yield" where 0 would read
    // as "all failed".
    QVERIFY(!SummaryRow({{}, {}, {}, 0, 0, 2}).yield());

    // Filters hold for the summary too.
    RecordFilter filter;
    filter.port = QStringLiteral("COM3");
    // The list still holds the lines of the first call. A size of 1 afterwards shows that
    // summary() replaces the content and does not append. COM3 has rows 2, 6 and 10, all of
    // version 2.41, hence one line with three units.
    QVERIFY(reader.summary(filter, &lines));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().units(), 3);
}

void TestRecordQuery::summaryForms() {
    const Output table = runRecords({QStringLiteral("--summary")}, m_plain);
    QCOMPARE(table.status, 0);
    // Split into lines first and simplified afterwards: simplified() reduces the padding between
    // columns to single blanks, so the checks do not depend on column widths.
    const QList<QByteArray> lines = table.out.trimmed().split('\n');
    QCOMPARE(lines.first().simplified(),
             QByteArray("Day Version Port Units Passed Failed Canceled Yield"));
    // COM1 of 2.41: samples 0 (succeeded), 4 (failed), 8 (canceled).
    QCOMPARE(lines[1].simplified(), QByteArray("2027-01-05 2.41 COM1 3 1 1 1 50.0%"));
    // All: 4 succeeded, 4 failed, 4 canceled.
    QCOMPARE(lines.last().simplified(), QByteArray("Total 12 4 4 4 50.0%"));

    // In CSV the yield is a fraction with four decimals, 0.5000, where the table shows 50.0%.
    const Output csv = runRecords({QStringLiteral("--summary"), QStringLiteral("--csv")}, m_plain);
    QCOMPARE(csv.status, 0);
    const QList<QStringList> records = parseCsv(csv.out);
    QCOMPARE(records.first().join(QLatin1Char(',')),
             QStringLiteral("day,image_version,port,units,succeeded,failed,canceled,yield"));
    QCOMPARE(records[1].join(QLatin1Char(',')),
             QStringLiteral("2027-01-05,2.41,COM1,3,1,1,1,0.5000"));

    const Output json =
        runRecords({QStringLiteral("--summary"), QStringLiteral("--json")}, m_plain);
    QCOMPARE(json.status, 0);
    const QJsonObject first = QJsonDocument::fromJson(json.out.split('\n').first()).object();
    QCOMPARE(first.value(QStringLiteral("port")).toString(), QStringLiteral("COM1"));
    QCOMPARE(first.value(QStringLiteral("units")).toInteger(), 3);
    QCOMPARE(first.value(QStringLiteral("yield")).toDouble(), 0.5);
}

// Three statuses are told apart: 64 for a command line that cannot be accepted, 5 for a record
// that exists but cannot be read, and 0 otherwise, including when there is no record yet.
void TestRecordQuery::statuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file"); // the local record: "plain", "missing", "damaged", ...
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // the whole output, when it is checked

    const QString plain = QStringLiteral("plain");
    QTest::newRow("both forms") << QStringList{QStringLiteral("--csv"), QStringLiteral("--json")}
                                << plain << 64 << QByteArray();
    QTest::newRow("unknown outcome")
        << QStringList{QStringLiteral("--outcome"), QStringLiteral("passed")} << plain << 64
        << QByteArray();
    QTest::newRow("not a time") << QStringList{QStringLiteral("--since"),
                                               QStringLiteral("tomorrow")}
                                << plain << 64 << QByteArray();
    QTest::newRow("no value") << QStringList{QStringLiteral("--port")} << plain << 64
                              << QByteArray();
    // An empty value is refused like a missing one, and not taken as "no filter".
    QTest::newRow("empty value") << QStringList{QStringLiteral("--port=")} << plain << 64
                                 << QByteArray();
    // A repeated option is an error; neither the first nor the last value wins silently.
    QTest::newRow("twice") << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"),
                                          QStringLiteral("--port"), QStringLiteral("COM2")}
                           << plain << 64 << QByteArray();
    QTest::newRow("pending with a form")
        << QStringList{QStringLiteral("--pending"), QStringLiteral("--csv")} << plain << 64
        << QByteArray();
    QTest::newRow("forward with a filter")
        << QStringList{QStringLiteral("--forward"), QStringLiteral("--port"),
                       QStringLiteral("COM1")}
        << plain << 64 << QByteArray();
    // runRecords() is given no server here, so there is nowhere to forward to, and that counts as
    // a usage error.
    QTest::newRow("forward without a server")
        << QStringList{QStringLiteral("--forward")} << plain << 64 << QByteArray();
    QTest::newRow("an argument") << QStringList{QStringLiteral("extra")} << plain << 64
                                 << QByteArray();
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << plain << 64 << QByteArray();
    QTest::newRow("other scheme") << QStringList{QStringLiteral("--database"),
                                                 QStringLiteral("mysql://h/db")}
                                  << plain << 64 << QByteArray();
    // A password is refused in both places a URL can carry one, before the host and, in the next
    // row, as a parameter. statuses() also checks that the message does not repeat it.
    QTest::newRow("password in the URL")
        << QStringList{QStringLiteral("--database"), QStringLiteral("postgresql://u:secret@h/db")}
        << plain << 64 << QByteArray();
    QTest::newRow("password parameter")
        << QStringList{QStringLiteral("--database"),
                       QStringLiteral("postgresql://h/db?user=u&password=secret")}
        << plain << 64 << QByteArray();
    // A station that has recorded nothing yet is a normal case. CSV still gives its header, so a
    // program reading it finds the columns; the JSON summary in the next row gives nothing at all.
    QTest::newRow("no record yet: the header")
        << QStringList{QStringLiteral("--csv")} << QStringLiteral("missing") << 0
        << RecordFormat::csvHeader();
    QTest::newRow("no record yet: no summary")
        << QStringList{QStringLiteral("--summary"), QStringLiteral("--json")}
        << QStringLiteral("missing") << 0 << QByteArray();
    QTest::newRow("damaged") << QStringList() << QStringLiteral("damaged") << 5 << QByteArray();
    QTest::newRow("a folder") << QStringList() << QStringLiteral("folder") << 5 << QByteArray();
    QTest::newRow("newer schema") << QStringList() << QStringLiteral("newer") << 5 << QByteArray();
}

void TestRecordQuery::statuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    // The name "missing" has no branch below, so its path stays without a file, which is what its
    // two rows need.
    QString path = m_dir.filePath(file + QStringLiteral(".db"));
    if (file == QLatin1String("plain")) {
        path = m_plain;
    } else if (file == QLatin1String("damaged")) {
        QVERIFY(writeFile(path, QByteArray(4096, 'x')));
    } else if (file == QLatin1String("folder")) {
        // A folder is put where the database file should be, so the path exists but cannot be
        // opened as a database.
        QVERIFY(QDir().mkpath(path));
    } else if (file == QLatin1String("newer")) {
        // The file is first made with the current schema and no rows, and then just its version
        // number is raised. That number has to stay above LocalDatabase::SchemaVersion, or the
        // file would no longer count as newer.
        QVERIFY(makeRecord(path, {}));
        LocalDatabase db;
        QCOMPARE(db.openForWriting(path, {}), LocalDatabase::Fault::None);
        // The query is declared after the database, so it is destroyed first, and both are gone at
        // the end of this branch, before the command opens the file.
        QSqlQuery query(db.connection());
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=7")));
    }
    const Output output = runRecords(arguments, path);
    QCOMPARE(output.status, status);
    // A successful run has to print exactly the expected bytes. A failed one must leave standard
    // output empty, so that a program reading it does not take half a result for a whole one.
    if (status == 0)
        QCOMPARE(output.out, out);
    else
        QVERIFY(output.out.isEmpty());
    if (status == 64)
        QVERIFY2(output.err.contains("Usage: kestrova-flash records"), output.err.constData());
    if (status != 0)
        QVERIFY(output.err.startsWith("kestrova-flash: records: "));
    QVERIFY2(!output.err.contains("secret"), output.err.constData());
}

void TestRecordQuery::pendingCountsWaitingRows() {
    // Without a shared server nothing waits; with one, every row not yet sent.
    Output output = runRecords({QStringLiteral("--pending")}, m_plain);
    QCOMPARE(output.status, 0);
    QCOMPARE(output.out, QByteArray("0\n"));
    // The rows were written with no server set, and still all twelve count as waiting once one is
    // named. The count comes from the local file, so the command succeeds without reaching the
    // server.
    output = runRecords({QStringLiteral("--pending")}, m_plain,
                        QStringLiteral("postgresql://127.0.0.1:1/line?user=station"));
    QCOMPARE(output.status, 0);
    QCOMPARE(output.out, QByteArray::number(SampleRows) + '\n');
    // With a server named but no local file, the count is 0 and the status stays 0.
    output = runRecords({QStringLiteral("--pending")}, m_dir.filePath(QStringLiteral("none.db")),
                        QStringLiteral("postgresql://127.0.0.1:1/line?user=station"));
    QCOMPARE(output.status, 0);
    QCOMPARE(output.out, QByteArray("0\n"));
}

// The guiless form creates a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordQuery)
#include "tst_recordquery.moc"
