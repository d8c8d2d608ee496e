// SPDX-License-Identifier: MIT
#include "mainwindow/startupportprobe.h"

#include "platform/portmap.h"
#include "platform/serialport.h"
#include "settings/settingsstore.h"

namespace StartupPortProbe {

void SelectStartupPort(SerialPortControl& port) {
    const QString stored = ReadIni(Settings::ComPortSection, Settings::ComKey);
    if (!stored.isEmpty()) {
        bool ok = false;
        const double number = stored.trimmed().toDouble(&ok);
        if (ok && number >= 1 && number < 17)
            port.setCommPort(static_cast<int>(number));
        return;
    }
    const PortMap::SystemPortsSnapshot snapshot; // the machine's ports listed once
    for (int number = PortMap::FirstPort; number <= PortMap::LastPort; ++number) {
        port.setCommPort(number);
        if (port.setPortOpen(true)) {
            port.setPortOpen(false);
            WriteIni(Settings::ComPortSection, Settings::ComKey, QString::number(number));
            return;
        }
    }
}

} // namespace StartupPortProbe
