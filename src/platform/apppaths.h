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

} // namespace AppPaths
