// SPDX-License-Identifier: MIT
#pragma once

#include "fixtures/portmaptext.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Starts one simulated unit per configuration, kept in `units` after those there already, and
// writes the settings that map them to COM1, COM2, ... with `extra` after the map. False
// where a unit does not start or the settings cannot be written.
inline bool startMappedUnits(std::vector<std::unique_ptr<UnitSim>>& units,
                             const QList<UnitSimConfig>& configs, const QByteArray& extra) {
    QStringList lines;
    for (const UnitSimConfig& config : configs) {
        auto sim = std::make_unique<UnitSim>(config);
        QString error;
        if (!sim->start(&error)) {
            qWarning("simulated unit: %s", qPrintable(error));
            return false;
        }
        lines << QStringLiteral("COM%1=%2").arg(units.size() + 1).arg(sim->slavePath());
        units.push_back(std::move(sim));
    }
    return writeSettingsFile(portMapText(lines) + extra);
}
