// SPDX-License-Identifier: MIT
#pragma once

#include "platform/rfc2217line.h"

#include <QString>

#include <memory>

class QObject;
class ReadinessHub;
class SerialLine;

// The one place that decides which kind of line a resolved port name (a device path or a
// network port name from PortMap) gets: "rfc2217://HOST:PORT" is a port behind a network
// device server (Rfc2217Line), everything else a local serial device.
// A local device is watched through `hub` when one is given (see QSerialPortLine).
std::unique_ptr<SerialLine> makeSerialLine(const QString& device, QObject* parent,
                                           ReadinessHub* hub = nullptr);

// The limits a network line gets: the defaults, or shorter ones the test suite sets through
// the environment (see the .cpp).
Rfc2217Line::Limits networkLimitsFromEnvironment();
