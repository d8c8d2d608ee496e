// SPDX-License-Identifier: MIT
#include "settings/settingsstore.h"

#include "platform/apppaths.h"
#include "platform/inifile.h"

QString ReadIni(const QString& section, const QString& key) {
    return IniFile::read(AppPaths::iniFilePath(), section, key);
}

void WriteIni(const QString& section, const QString& key, const QString& value) {
    // The outcome is deliberately dropped: a setting that cannot be stored keeps its old
    // value, and no caller has anything better to do about it.
    (void)IniFile::write(AppPaths::iniFilePath(), section, key, value);
}
