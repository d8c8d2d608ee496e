// SPDX-License-Identifier: MIT
#include "platform/seriallinefactory.h"

#include "platform/qserialportline.h"
#include "platform/rfc2217line.h"

namespace {

int positiveEnv(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

// Test-only: these variables shorten a network line's limits so a test of a server that does
// not answer does not wait out the real ones. They are meant for the test suite, not for
// operators; unset or invalid values keep the defaults.
//   KESTROVA_TEST_NET_OPEN_MS    connection, negotiation and the first speed confirmation
//   KESTROVA_TEST_NET_CONFIRM_MS confirmation of a later speed change
//   KESTROVA_TEST_NET_CLOSE_MS   the server's end of a closed connection
Rfc2217Line::Limits networkLimitsFromEnvironment() {
    Rfc2217Line::Limits limits;
    limits.openMs = positiveEnv("KESTROVA_TEST_NET_OPEN_MS", limits.openMs);
    limits.confirmMs = positiveEnv("KESTROVA_TEST_NET_CONFIRM_MS", limits.confirmMs);
    limits.closeMs = positiveEnv("KESTROVA_TEST_NET_CLOSE_MS", limits.closeMs);
    return limits;
}

std::unique_ptr<SerialLine> makeSerialLine(const QString& device, QObject* parent,
                                           ReadinessHub* hub) {
    if (isNetworkPortName(device)) {
        auto line = std::make_unique<Rfc2217Line>(device, parent);
        line->setLimits(networkLimitsFromEnvironment());
        return line;
    }
    auto line = std::make_unique<QSerialPortLine>(device, parent);
    line->setReadinessHub(hub);
    return line;
}
