// SPDX-License-Identifier: MIT
#pragma once

#include "record/recordstore.h"

#include <QLatin1StringView>
#include <QString>

// The settings of the production record, in the settings file beside those of
// settings/settingsstore.h: section "Records", "Enabled" ("No" turns the record off; any other
// value, or none, leaves it on) and "Database", the shared server's URL
// (`postgresql://HOST:PORT/DBNAME?user=NAME`; empty: the rows stay local). The server's
// password is never kept here: libpq reads it from PGPASSFILE or ~/.pgpass.
namespace Settings {

inline constexpr QLatin1StringView RecordsSection{"Records"};
inline constexpr QLatin1StringView RecordsEnabledKey{"Enabled"};
inline constexpr QLatin1StringView RecordsDatabaseKey{"Database"};

} // namespace Settings

namespace RecordSettings {

// Whether the record is on (the stored setting; a command's --no-record is the caller's).
bool enabled();
// The shared server's URL as stored; empty when none is set.
QString databaseUrl();
// The options of a record store as the settings give them.
RecordStoreOptions storeOptions();

} // namespace RecordSettings
