// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// The window program's own options. They are answered before anything else happens (no
// window, no port search, no single-instance step), so they work without a display too.
namespace CommandLine {

// The text "kestrova --help" prints.
QString UsageText();
// The line "kestrova --version" prints.
QString VersionLine();

// "--help" or "-h" as the first argument prints the usage, "--version" or "-v" the version,
// both on standard output, and gives the exit status. Any other argument is the image to
// program: no value then.
std::optional<int> AnswerInfoOption(int argc, char* argv[]);

} // namespace CommandLine
