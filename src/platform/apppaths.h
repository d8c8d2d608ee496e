// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Where the program keeps its own files (settings, activity log, verification file, help).
//
// KESTROVA_HOME names the folder and wins. Otherwise a portable copy (an executable outside
// /usr in a folder the user can write) keeps them beside the executable, and an installed
// program keeps them in $XDG_DATA_HOME/Kestrova (default ~/.local/share/Kestrova).
namespace AppPaths {

// The folder for the program's own files, created when missing. No trailing "/".
QString programFolder();

// The program's own executable, as a canonical absolute path.
QString appExePath();

// The settings file. Defaults to programFolder() + "/Kestrova.ini" until set.
QString iniFilePath();
void setIniFilePath(const QString& path);

// A name for a temporary file in the folder of finalPath, for a file that is written whole
// and then moved over finalPath: ".<name>.<process id>-<random>.kestrova-tmp". Hidden and
// with an ending of its own, it is never taken for a user's file, and the process id tells
// the leftover of a process that has ended.
QString temporaryPathFor(const QString& finalPath);

// Whether fileName (without folder) is a name temporaryPathFor() gives; *pid receives the
// process id in it.
bool isTemporaryName(const QString& fileName, qint64* pid = nullptr);

// Removes what copies of the program that have ended left in the program folder: temporary
// files and Verify-<pid>.tmp read-backs of processes that no longer run, and, when no other
// copy uses the folder, "Verify.tmp" and the trim's
// scratch copy "Kestrova1.log". Files of copies that still run are left alone. Call it once,
// early at start: from then on this process counts as a user of the folder until it ends.
void removeStaleTemporaryFiles();

} // namespace AppPaths
