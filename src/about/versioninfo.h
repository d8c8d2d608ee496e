#pragma once

// The program's version record, compiled in. Major, minor and revision come from the build's
// project version ("2.8.1000"), so the boxes always show the version that was built.

#ifndef KESTROVA_VERSION_TEXT
#error "KESTROVA_VERSION_TEXT must name the project version, for example \"2.8.1000\""
#endif

namespace VersionInfo {

// The number at the given dot-separated position of a version text such as "2.8.1000".
constexpr int VersionPart(const char* text, int position) {
    int number = 0;
    for (; *text != '\0'; ++text) {
        if (*text == '.') {
            if (position == 0)
                return number;
            --position;
            number = 0;
        } else {
            number = number * 10 + (*text - '0');
        }
    }
    return position == 0 ? number : 0;
}

inline constexpr int Major = VersionPart(KESTROVA_VERSION_TEXT, 0);
inline constexpr int Minor = VersionPart(KESTROVA_VERSION_TEXT, 1);
inline constexpr int Revision = VersionPart(KESTROVA_VERSION_TEXT, 2);

inline constexpr const char* Comments = "Released 07/22/2004.";

// Its first 20 characters are the word, the sign, a blank and the year range: the OEM box
// shows only those.
inline constexpr const char* LegalCopyright = "Copyright\u00A9 2004-2026 Kestrova Systems";

inline constexpr const char* PartNumber = "Part No. KSV-FWL-0280";
inline constexpr const char* WebSite = "https://www.kestrova.example/";

} // namespace VersionInfo
