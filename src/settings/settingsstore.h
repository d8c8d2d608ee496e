// SPDX-License-Identifier: MIT
#pragma once

#include <QLatin1StringView>
#include <QString>

// The program's settings, kept in the INI file at AppPaths::iniFilePath(). Every use reads or
// writes the file at that moment; nothing is cached.

// The value of key in section, at most 254 characters; empty when the file, the section or
// the key is missing, or the value is empty. Names match regardless of letter case.
QString ReadIni(const QString& section, const QString& key);

// Stores value under key in section, creating what is missing. A write that fails (the
// folder cannot be written, the disk is full) changes nothing and is not reported.
void WriteIni(const QString& section, const QString& key, const QString& value);

// Every section and key the program uses, with the stored values that have a meaning of
// their own. Values are compared exactly, letter case included.
// Latin-1 views: each passes where a QString is expected and compares with one directly.
namespace Settings {

// Serial port: "COM" holds the port number 1-16 in decimal, "BaudRate" "0" (57600 bit/s) or
// "1" (115200 bit/s); readers of BaudRate use only its first character.
inline constexpr QLatin1StringView ComPortSection{"COMPort"};
inline constexpr QLatin1StringView ComKey{"COM"};
inline constexpr QLatin1StringView BaudRateKey{"BaudRate"};
inline constexpr QLatin1StringView BaudRate57600{"0"};
inline constexpr QLatin1StringView BaudRate115200{"1"};
inline constexpr QLatin1StringView BaudRateDefault = BaudRate57600;

// Options. "Verify" = "1" asks for a verification after a successful Download, anything else
// does not. "ContextMenu" and "Desktop" are "Yes" or "No". "LogOption" is the caption of the
// chosen log option, ampersand included.
inline constexpr QLatin1StringView OptionsSection{"Options"};
inline constexpr QLatin1StringView VerifyKey{"Verify"};
inline constexpr QLatin1StringView VerifyOn{"1"};
inline constexpr QLatin1StringView VerifyOff{"0"};
inline constexpr QLatin1StringView ContextMenuKey{"ContextMenu"};
inline constexpr QLatin1StringView DesktopKey{"Desktop"};
inline constexpr QLatin1StringView DesktopDefault{"No"};
inline constexpr QLatin1StringView LogOptionKey{"LogOption"};
inline constexpr QLatin1StringView LogAll{"&All"};
inline constexpr QLatin1StringView LogSummary{"&Summary"};
inline constexpr QLatin1StringView LogDisable{"&Disable"};
inline constexpr QLatin1StringView LogOptionDefault = LogAll;

inline constexpr QLatin1StringView Yes{"Yes"};
inline constexpr QLatin1StringView No{"No"};

// "Programming" is "Yes" while a transfer runs, "No" otherwise.
inline constexpr QLatin1StringView StatusSection{"Status"};
inline constexpr QLatin1StringView ProgrammingKey{"Programming"};
inline constexpr QLatin1StringView ProgrammingDefault = No;

// Folder of the file of the last operation, without a trailing "/"; the file dialogs open
// there.
inline constexpr QLatin1StringView PathSection{"Path"};
inline constexpr QLatin1StringView LastPathKey{"LastPath"};

// Recently used files: keys "1" (most recent) to "4", each a full path.
inline constexpr QLatin1StringView LastOpenFileSection{"LastOpenFile"};
inline constexpr int RecentFileCount = 4;
inline QString recentFileKey(int position) {
    return QString::number(position);
}

// Index of the chip size last chosen for an Upload: "0" 1 Mbit, "1" 2 Mbit, "2" 4 Mbit,
// "3" 8 Mbit. When absent the chip size dialog preselects 4 Mbit.
inline constexpr QLatin1StringView ChipSelectSection{"ChipSelect"};
inline constexpr QLatin1StringView UploadChipSizeKey{"UploadChipSize"};
inline constexpr QLatin1StringView UploadChipSizeDefault{"2"};

// Devices for COM numbers: keys "COM1" to "COM16" each hold a device path; "Auto" = "No"
// leaves only the mapped numbers.
inline constexpr QLatin1StringView PortMapSection{"PortMap"};
inline constexpr QLatin1StringView PortMapAutoKey{"Auto"};
inline QString portMapKey(int number) {
    return QStringLiteral("COM") + QString::number(number);
}

// The Program Several Units window: the image ("Image"), the speed ("BaudRate", "0" or "1" as
// in COMPort), "Verify" ("1" or "0"), the ticked ports in row order as "Port1", "Port2", ...
// (each "COM3", or a network port "rfc2217://HOST:PORT" added in the window), the window's
// "Width" and "Height", the widths of its columns ("Columns", pixels separated by ","), and
// "KeepProgramming" ("1" or "0": every ticked port programs unit after unit).
inline constexpr QLatin1StringView SeveralUnitsSection{"SeveralUnits"};
inline constexpr QLatin1StringView SeveralUnitsImageKey{"Image"};
inline constexpr QLatin1StringView SeveralUnitsBaudRateKey{"BaudRate"};
inline constexpr QLatin1StringView SeveralUnitsVerifyKey{"Verify"};
inline constexpr QLatin1StringView SeveralUnitsWidthKey{"Width"};
inline constexpr QLatin1StringView SeveralUnitsHeightKey{"Height"};
inline constexpr QLatin1StringView SeveralUnitsColumnsKey{"Columns"};
inline constexpr QLatin1StringView SeveralUnitsStationKey{"KeepProgramming"};
inline QString severalUnitsPortKey(int position) {
    return QStringLiteral("Port") + QString::number(position);
}

} // namespace Settings
