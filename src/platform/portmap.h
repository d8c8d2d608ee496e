// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// COM numbers 1 to 16 and the devices they stand for.
//
// Section "PortMap" of the settings file: keys "COM1" ... "COM16" each hold a device path
// or a network port name ("rfc2217://10.1.2.3:4001", see Rfc2217Line) and win; a malformed
// network name stays mapped, and opening it reports what is wrong with it. Numbers without an entry
// go to the machine's serial ports as QSerialPortInfo lists them (USB adapters ttyUSB*/ttyACM*
// first, then the others, each group by name), numbered from COM1 up and skipping numbers the map
// already uses. "Auto" = "No" in that section leaves only the mapped numbers.
namespace PortMap {

constexpr int FirstPort = 1;
constexpr int LastPort = 16;

struct Entry {
    int number;     // 1 for COM1
    QString device; // device path or network port name
    bool mapped;    // true when the settings file names it
};

// The device path for a COM number; empty when the number stands for nothing.
QString devicePath(int number);

// Every COM number from 1 to 16 that stands for a device, in number order.
QList<Entry> entries();

// Parses "COM3", "com3" or "3" to 3; returns 0 for anything else (including numbers
// outside 1 to 16).
int parsePortNumber(const QString& text);

// The numbering rule on its own: mapped holds the settings file's entries (number -> device
// path, empty paths ignored), systemPorts the machine's serial devices in any order.
// With autoAssign false only the mapped numbers are returned. A system device that the map
// already names (also through a symbolic link) is not numbered twice.
QList<Entry> assign(const QMap<int, QString>& mapped, bool autoAssign,
                    const QStringList& systemPorts);

// Replaces the listing of the machine's serial devices (device paths); an empty function
// restores QSerialPortInfo::availablePorts(). For tests and tools that must not see the machine.
void setSystemPortLister(std::function<QStringList()> lister);

// The machine's serial devices as the current lister gives them.
QStringList systemPorts();

// While one exists, the machine's serial devices are listed once and that list is used for
// every lookup: listing them takes tens of milliseconds, and probing COM1 to COM16 would
// otherwise list them sixteen times.
class SystemPortsSnapshot {
public:
    SystemPortsSnapshot();
    ~SystemPortsSnapshot();
    SystemPortsSnapshot(const SystemPortsSnapshot&) = delete;
    SystemPortsSnapshot& operator=(const SystemPortsSnapshot&) = delete;
};

// Makes number stand for device in this process only, ahead of the settings file and the
// machine's ports; an empty device removes it. Nothing is written to any file. For a caller
// that was handed a device path rather than a COM number (the command line).
void setOverride(int number, const QString& device);

} // namespace PortMap
