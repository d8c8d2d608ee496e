// SPDX-License-Identifier: MIT
#pragma once

#include "runner/runplan.h"

#include <QList>
#include <QString>
#include <QStringList>

// The ports of a command line (or of the bench window's list) as units' ports: every port
// gets a label of its own ("COM3", or for a device path that no number stands for the lowest
// free number, past COM16 if need be) and the device its engine opens. Nothing is written to
// any file and nothing of the process changes, so any number of engines can each talk to
// their own device.
namespace PortResolver {

// The most ports of one run.
constexpr int MaxPorts = 64;

struct Resolution {
    QList<UnitPort> ports; // in the order given; empty on an error
    QString error;         // a usage error: what is wrong with the ports
};

// Checks and labels `texts` (each a PORT as PortArguments::parse() reads it): more than
// MaxPorts, an invalid PORT, and the same device named twice (also by two names) are errors.
Resolution resolve(const QStringList& texts);

} // namespace PortResolver
