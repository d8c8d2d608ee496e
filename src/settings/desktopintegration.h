// SPDX-License-Identifier: MIT
#pragma once

#include "platform/apppaths.h"

#include <QString>

// The program's place in the desktop: image files ("*.bin") known as a file type of their own
// that opens in the program, and a launcher on the user's desktop.
//
// Everything is written as freedesktop files in the user's own folders:
//   $XDG_DATA_HOME/mime/packages/kestrova.xml           the file type and its glob
//   $XDG_DATA_HOME/applications/kestrova.desktop        the entry that runs the program with a file
//   $XDG_DATA_HOME/icons/hicolor/scalable/apps/kestrova.svg
//   $XDG_CONFIG_HOME/mimeapps.list                      the program as the type's default handler
//   <desktop folder>/Kestrova.desktop                   the launcher
// Every operation is fire-and-forget: a file that cannot be written leaves things as they were
// and nothing is reported. Files are replaced whole (never left half-written).
namespace DesktopIntegration {

inline constexpr auto MimeType = "application/x-kestrova-image";
inline constexpr auto EntryName = "kestrova.desktop";
inline constexpr auto IconName = "kestrova";
inline constexpr auto ShortcutName = "Kestrova.desktop";

QString dataHome();   // $XDG_DATA_HOME, else ~/.local/share
QString configHome(); // $XDG_CONFIG_HOME, else ~/.config
QString mimePackagePath();
QString entryPath();
QString iconPath();
QString mimeAppsPath();
// The user's desktop folder: what `xdg-user-dir DESKTOP` reports, else ~/Desktop. Where the
// tool's settings file is missing or has its documented form, it is read here instead of
// starting the tool (which costs a shell and about a millisecond); the answer is the same.
QString desktopFolder();
QString shortcutPath();

// One argument of an Exec line: always in double quotes, with '"', '`', '$' and '\' escaped
// by a backslash and '%' doubled, so no path can end the argument, start a command or become
// a field code. The result is the Exec value before the desktop file's string escaping.
QString quoteExecArgument(const QString& argument);
// The string escaping every value of a desktop file goes through: '\' becomes "\\", and
// newline, tab and carriage return become "\n", "\t" and "\r".
QString escapeDesktopString(const QString& value);
// The reverse of escapeDesktopString.
QString unescapeDesktopString(const QString& value);

// The command that runs the program: its quoted path (the Exec value without the file's field
// code, before string escaping).
QString programCommand(const QString& exePath = AppPaths::appExePath());

// The contents of the files written.
QByteArray mimePackage();
QByteArray entryText(const QString& exePath);
QByteArray shortcutText(const QString& exePath);

// Adds or replaces `key=value` in group `group` of a key file's text, keeping every other line
// as it was; with value empty, removes the key. Adds the group when needed.
QByteArray editKeyFileLine(const QByteArray& text, const QByteArray& group, const QByteArray& key,
                           const QByteArray& value);

// The value of `key` in group `group` of a key file's text (string-unescaped), empty when
// there is none.
QString keyFileValue(const QByteArray& text, const QByteArray& group, const QByteArray& key);

} // namespace DesktopIntegration

// Registers the image-file type with the program as its handler: the type, the desktop entry
// with the action "Flash with Kestrova", the icon, the default-handler line; then refreshes the
// desktop's MIME and application databases where their tools are installed.
void RegisterFileType(const QString& exePath = AppPaths::appExePath());

// Removes what RegisterFileType wrote (other handlers in mimeapps.list stay). Twice is harmless.
void UnregisterFileType();

// The registered command: the association entry's Exec value without its trailing " %f",
// empty when no registration exists.
QString registeredCommand();

// True when a registration exists and runs another program than exePath.
bool registrationPointsElsewhere(const QString& exePath = AppPaths::appExePath());

// The start-up check: a registration of another copy of the program is renewed for this one
// and ContextMenu stored as "Yes"; without a registration ContextMenu is stored as "No"; a
// registration of this program is left alone.
void RefreshFileTypeRegistration(const QString& exePath = AppPaths::appExePath());

// Puts the launcher "Kestrova.desktop" (running exePath without arguments) on the user's
// desktop, executable and, where `gio` is installed, marked trusted. A launcher already there
// as it would be written, and executable, is left as it is.
void CreateDesktopShortcut(const QString& exePath = AppPaths::appExePath());

// Deletes the launcher from the user's desktop; a missing one is no error.
void removeDesktopShortcut();

// The start-up step for the launcher: Desktop = "Yes" creates it, anything else removes it and
// stores Desktop = "No".
void RefreshDesktopShortcut(const QString& exePath = AppPaths::appExePath());
