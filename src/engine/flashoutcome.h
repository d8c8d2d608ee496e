// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaType>

// How a run of the flash engine ended. Each end also has its texts (Message); this is the
// same end as a value, for the program's own decisions.
enum class FlashOutcome {
    Success,       // every block programmed or read
    NoResponse,    // the unit never answered while the engine waited for it
    TransmitError, // the link failed: a refusal from the unit, a lost line, a file error
    NotCompatible, // the image does not suit the unit that answered
    Cancelled,     // a cancel request (or the program quitting) stopped the run
    NotReached,    // the file check failed or the port could not be opened: no unit contact
    TimedOut,      // the unit answered, then fell silent past a receive limit
};

Q_DECLARE_METATYPE(FlashOutcome)
