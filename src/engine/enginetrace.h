// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// The engine's trace: link-state changes and time-outs ("kestrova.engine", off by default).
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
