// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

class QComboBox;
class SerialPortControl;

namespace ComPorts {

// The numbers tried, in this order. Higher numbers are never offered.
inline constexpr int FirstProbedPort = 1;
inline constexpr int LastProbedPort = 16;

inline constexpr auto NoPortText = "No COM Port Available";

// "Communications Port (COM3)" for 3.
QString entryText(int number);

struct FoundPort {
    int number;
    QString device; // the device path or network port name the number stands for
};

// Every port from COM1 to COM16 that `port` can open, and every network port the map names
// (listed without connecting), in number order. Every open error only means "not available"
// and is cleared. On return `port` is closed (also when it was open on entry) and back on its
// old number.
QList<FoundPort> findPorts(SerialPortControl& port);

} // namespace ComPorts

// Fills `list` with one entry per port from COM1 to COM16 that `port` can open, and every
// network port the map names (listed without connecting), in number order, each with the device it
// stands for as its tool tip (Qt::ToolTipRole) and its number as Qt::UserRole. Selects the entry of
// the port number `port` had on entry, else the first; with no port at all the single entry
// ComPorts::NoPortText. The selection is made once, after the list is complete, so the list's
// currentIndexChanged handler sees the final choice. Every open error only means "not available"
// and is cleared. On return `port` is closed (also when it was open on entry) and back on its old
// number.
void FindCOMPorts(SerialPortControl& port, QComboBox& list);
