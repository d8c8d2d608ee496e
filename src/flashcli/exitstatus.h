#pragma once

#include <QStringList>

// Exit status of kestrova-flash, and how a run's outcome is read from the engine's texts.
namespace ExitStatus {

enum Code {
    Success = 0,
    NoResponse = 1,    // the unit did not answer in time
    TransmitError = 2, // the link failed during the run
    NotCompatible = 3, // the image does not suit the unit
    Cancelled = 4,     // SIGINT or SIGTERM stopped the run
    NotReached = 5,    // the file check failed or the port could not be opened
    VerifyFailed = 6,  // the read-back differs from the image, or could not be compared
    UsageError = 64,
};

// The status of one engine run, from every Message text it raised, in order. Texts are
// compared whole, so a file name that happens to hold one of them changes nothing. A run
// that told neither success nor a known failure is never Success: when it never got as far
// as opening the file on the line it did not reach the unit, otherwise it counts as a
// transmitting error.
Code fromMessages(const QStringList& messages);

} // namespace ExitStatus
