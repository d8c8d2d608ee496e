// SPDX-License-Identifier: MIT
#include "record/recordsettings.h"

#include "settings/settingsstore.h"

namespace RecordSettings {

bool enabled() {
    return ReadIni(Settings::RecordsSection, Settings::RecordsEnabledKey) != Settings::No;
}

QString databaseUrl() {
    return ReadIni(Settings::RecordsSection, Settings::RecordsDatabaseKey).trimmed();
}

RecordStoreOptions storeOptions() {
    RecordStoreOptions options;
    options.enabled = enabled();
    options.forwardUrl = databaseUrl();
    return options;
}

} // namespace RecordSettings
