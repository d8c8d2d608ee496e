#pragma once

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
namespace Settings {

// Serial port: "COM" holds the port number 1-16 in decimal, "BaudRate" "0" (57600 bit/s) or
// "1" (115200 bit/s); readers of BaudRate use only its first character.
inline constexpr auto ComPortSection = "COMPort";
inline constexpr auto ComKey = "COM";
inline constexpr auto BaudRateKey = "BaudRate";
inline constexpr auto BaudRate57600 = "0";
inline constexpr auto BaudRate115200 = "1";
inline constexpr auto BaudRateDefault = BaudRate57600;

// Options. "Verify" = "1" asks for a verification after a successful Download, anything else
// does not. "ContextMenu" and "Desktop" are "Yes" or "No". "LogOption" is the caption of the
// chosen log option, ampersand included.
inline constexpr auto OptionsSection = "Options";
inline constexpr auto VerifyKey = "Verify";
inline constexpr auto VerifyOn = "1";
inline constexpr auto VerifyOff = "0";
inline constexpr auto ContextMenuKey = "ContextMenu";
inline constexpr auto DesktopKey = "Desktop";
inline constexpr auto DesktopDefault = "No";
inline constexpr auto LogOptionKey = "LogOption";
inline constexpr auto LogAll = "&All";
inline constexpr auto LogSummary = "&Summary";
inline constexpr auto LogDisable = "&Disable";
inline constexpr auto LogOptionDefault = LogAll;

inline constexpr auto Yes = "Yes";
inline constexpr auto No = "No";

// "Programming" is "Yes" while a transfer runs, "No" otherwise.
inline constexpr auto StatusSection = "Status";
inline constexpr auto ProgrammingKey = "Programming";
inline constexpr auto ProgrammingDefault = No;

// Folder of the file of the last operation, without a trailing "/"; the file dialogs open
// there.
inline constexpr auto PathSection = "Path";
inline constexpr auto LastPathKey = "LastPath";

// Recently used files: keys "1" (most recent) to "4", each a full path.
inline constexpr auto LastOpenFileSection = "LastOpenFile";
inline constexpr int RecentFileCount = 4;
inline QString recentFileKey(int position) {
    return QString::number(position);
}

// Index of the chip size last chosen for an Upload: "0" 1 Mbit, "1" 2 Mbit, "2" 4 Mbit,
// "3" 8 Mbit. When absent the chip size dialog preselects 4 Mbit.
inline constexpr auto ChipSelectSection = "ChipSelect";
inline constexpr auto UploadChipSizeKey = "UploadChipSize";
inline constexpr auto UploadChipSizeDefault = "2";

// Devices for COM numbers: keys "COM1" to "COM16" each hold a device path; "Auto" = "No"
// leaves only the mapped numbers.
inline constexpr auto PortMapSection = "PortMap";
inline constexpr auto PortMapAutoKey = "Auto";
inline QString portMapKey(int number) {
    return QStringLiteral("COM") + QString::number(number);
}

} // namespace Settings
