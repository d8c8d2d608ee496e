// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdio>
#include <optional>

// The window program's own options. They are answered before anything else happens (no
// window, no port search, no single-instance step), so they work without a display too.
namespace CommandLine {

// "kestrova --bench" opens the Program Several Units window beside the main window.
inline constexpr auto BenchOption = "--bench";

// The text "kestrova --help" prints.
QString UsageText();
// The line "kestrova --version" prints.
QString VersionLine();

// "--help" or "-h" as the first argument prints the usage, "--version" or "-v" the version,
// both on standard output, and gives the exit status. Any other argument is the image to
// program: no value then.
std::optional<int> AnswerInfoOption(int argc, char* argv[]);

// The exit status of a start whose IMAGE cannot be opened because its name is not valid UTF-8
// (`image` as VisibleText::decodeArguments() gives it).
inline constexpr int UnopenableImageStatus = 5;

// Refuses an IMAGE whose name cannot be opened: says why on `err` and in a message box, and
// gives UnopenableImageStatus. Nothing else has happened then: no window, no single-instance
// step, no settings. No value for a name that can be opened, or for no IMAGE. Needs the
// application object.
std::optional<int> RefuseUnopenableImage(const QString& image, FILE* err = stderr);

} // namespace CommandLine
