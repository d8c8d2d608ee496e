#include "flashcli/exitstatus.h"

namespace ExitStatus {

namespace {

struct Seen {
    bool fileError = false;
    bool cancelled = false;
    bool noResponse = false;
    bool transmitError = false;
    bool notCompatible = false;
    bool success = false;
    bool opened = false;
};

Seen scan(const QStringList& messages) {
    Seen seen;
    for (const QString& text : messages) {
        if (text.startsWith(QLatin1String("Error: ")))
            seen.fileError = true;
        else if (text == QLatin1String("Uploading was canceled.") ||
                 text == QLatin1String("Programming was canceled."))
            seen.cancelled = true;
        else if (text == QLatin1String("No response from the unit."))
            seen.noResponse = true;
        else if (text == QLatin1String("Transmitting error."))
            seen.transmitError = true;
        else if (text == QLatin1String("The software is not compatible."))
            seen.notCompatible = true;
        else if (text == QLatin1String("Uploading was completed successfully.") ||
                 text == QLatin1String("Programming was completed successfully."))
            seen.success = true;
        else if (text.startsWith(QLatin1String("Opening ")))
            seen.opened = true;
    }
    return seen;
}

} // namespace

Code fromMessages(const QStringList& messages) {
    const Seen seen = scan(messages);
    if (seen.fileError)
        return NotReached;
    if (seen.cancelled)
        return Cancelled;
    if (seen.noResponse)
        return NoResponse;
    if (seen.transmitError)
        return TransmitError;
    if (seen.notCompatible)
        return NotCompatible;
    if (seen.success)
        return Success;
    // The port check failed (its text is the only message), or the run ended without a
    // text we know: never report that as a success.
    return seen.opened ? TransmitError : NotReached;
}

} // namespace ExitStatus
