// SPDX-License-Identifier: MIT
#pragma once

#include "record/recordformat.h"
#include "record/recordquery.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// `kestrova-flash records`: lists the record (newest first), sums it up, tells how many rows
// wait for the shared server or sends them.
struct RecordsRequest {
    enum class Action { List, Summary, Pending, Forward };
    Action action = Action::List;
    RecordFormat::Form form = RecordFormat::Form::Table;
    RecordFilter filter;
    // --database: a shared server to read instead of the local record (or, with --forward,
    // to send to instead of the one the settings name).
    QString database;
    // The local record; empty: LocalDatabase::defaultPath().
    QString localPath;
    // The shared server of the settings, for --pending and --forward; read from the settings
    // when not set.
    std::optional<QString> settingsDatabase;
};

namespace RecordsCommand {

enum Status {
    Success = 0,
    Unreadable = 5, // the record (or the shared server) cannot be read, or not all could be sent
    UsageError = 64,
};

// The usage lines of the command.
QString usageText();
// Reads the arguments that follow "records"; nullopt and *error for a usage error.
std::optional<RecordsRequest> parse(const QStringList& arguments, QString* error);
// Runs a request: its output on `out`, errors on `err`. Returns the exit status.
int run(const RecordsRequest& request, FILE* out, FILE* err);
// parse() and run(); a usage error prints its reason and the usage on `err`.
int main(const QStringList& arguments, FILE* out, FILE* err);

} // namespace RecordsCommand
