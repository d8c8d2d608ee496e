#pragma once

#include <QString>

#include <memory>

class QObject;
class SerialLine;

// The one place that decides which kind of line a resolved port name (a device path from
// PortMap) gets. Every name is a local serial device today; another kind of line is one
// more rule here.
std::unique_ptr<SerialLine> makeSerialLine(const QString& device, QObject* parent);
