// SPDX-License-Identifier: MIT
#pragma once

#include "fixtures/eventwait.h"
#include "record/recordquery.h"
#include "record/recordscommand.h"
#include "record/recordstore.h"
#include "recordsamples.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// What the record's tests look at: a store's receipts, the rows of a local record file and
// what the records command printed.
namespace RecordProbes {

// The receipts of a store, in the order they came.
struct Receipts {
    QList<RecordReceipt> list;
    RecordStore::Done collect() {
        return [this](const RecordReceipt& receipt) { list << receipt; };
    }
    // Hands the store sample row `index` of `batch`, its receipt to come here.
    quint64 submit(RecordStore& store, int index, const QString& batch = QStringLiteral("b")) {
        return store.submit(RecordSamples::row(batch, index), collect());
    }
    bool waitFor(int count, int limitMs = 20000) {
        return waitUntil([&] { return list.size() >= count; }, limitMs);
    }
    bool allStored() const {
        return std::all_of(list.begin(), list.end(),
                           [](const RecordReceipt& receipt) { return receipt.stored; });
    }
};

// The rows of a local record file, newest first.
inline QList<UnitRecord> localRows(const QString& path) {
    QList<UnitRecord> rows;
    RecordReader reader;
    if (reader.openLocal(path))
        reader.rows({}, [&](const UnitRecord& row) {
            rows << row;
            return true;
        });
    return rows;
}

// What a records command printed on each stream, and its status.
struct Output {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The records command on `arguments`, reading the local file at `localPath` and with
// `settingsDatabase` as the shared database the settings name.
inline Output runRecords(const QStringList& arguments, const QString& localPath,
                         const QString& settingsDatabase = QString()) {
    char* outBuffer = nullptr;
    char* errBuffer = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    FILE* out = ::open_memstream(&outBuffer, &outSize);
    FILE* err = ::open_memstream(&errBuffer, &errSize);
    Output result;
    QString error;
    auto request = RecordsCommand::parse(arguments, &error);
    if (request) {
        request->localPath = localPath;
        request->settingsDatabase = settingsDatabase;
        result.status = RecordsCommand::run(*request, out, err);
    } else {
        result.status = RecordsCommand::main(arguments, out, err);
    }
    std::fclose(out);
    std::fclose(err);
    result.out = QByteArray(outBuffer, qsizetype(outSize));
    result.err = QByteArray(errBuffer, qsizetype(errSize));
    std::free(outBuffer);
    std::free(errBuffer);
    return result;
}

} // namespace RecordProbes
