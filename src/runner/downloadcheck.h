// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The checks of an image before a Download is started, in one place for every front end. They
// run in this order, and the first that fails gives its text:
//  1. not a regular file (a FIFO, a device node, a socket): the engine's "Error: Cannot access
//     to IMAGE (Not a regular file)." without opening it;
//  2. the format: "Invalid file format." (an image whose signature no table knows);
//  3. the summary (model, version, checksum) can be read: else "File is not supported.";
//  4. the engine's own preparation: readable, of a size and kind it programs, else its
//     "Error: ..." text.
// Which of them a front end makes is its scope.
namespace DownloadCheck {

enum class Scope {
    // What the main window checks: 1, 2 and 3. The engine makes check 4 as the run begins and
    // tells its result in the run.
    Window,
    // What the engine refuses: 1 and 4. A station refuses an image every unit would refuse
    // before it opens any port.
    Engine,
    // All four: several units at once, where an image every unit would refuse is refused
    // once, with the window's texts first.
    Batch,
};

enum class Check { None, NotRegular, Format, Summary, Engine };

struct Refusal {
    Check check = Check::None; // the check that failed; None when the image may be programmed
    QString text;
    bool refused() const { return check != Check::None; }
};

Refusal check(const QString& path, Scope scope);

} // namespace DownloadCheck
