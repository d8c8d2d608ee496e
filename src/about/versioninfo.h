// SPDX-License-Identifier: MIT
#pragma once

// The program's version record, compiled in. Major, minor and revision come from the build's
// project version ("2.8.1000"), so the boxes always show the version that was built.

#include "kestrova_version.h"

namespace VersionInfo {

inline constexpr int Major = KestrovaVersion::Major;
inline constexpr int Minor = KestrovaVersion::Minor;
inline constexpr int Revision = KestrovaVersion::Revision;

inline constexpr const char* Comments = "Released 07/22/2004.";

// Its first 20 characters are the word, the sign, a blank and the year range: the OEM box
// shows only those.
inline constexpr const char* LegalCopyright = "Copyright\u00A9 2004-2026 Kestrova Systems";

inline constexpr const char* PartNumber = "Part No. KSV-FWL-0280";
inline constexpr const char* WebSite = "https://www.kestrova.example/";

} // namespace VersionInfo
