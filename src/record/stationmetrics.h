// SPDX-License-Identifier: MIT
#pragma once

#include "record/unitrecord.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <array>

// A station's figures in the Prometheus text format, for node_exporter's textfile collector
// (or any scraper that reads such a file):
//
//   kestrova_units_total{port,outcome}      units finished, by port and outcome
//   kestrova_port_state{port,state}         1 for each port's state, 0 for its other states
//   kestrova_unit_duration_seconds          a histogram of the units' times
//   kestrova_records_pending                rows that wait for the shared server
//
// writeTo() writes a temporary file beside the target and renames it over the target, so a
// reader always finds a whole file.
class StationMetrics {
public:
    enum class PortState { Waiting, Programming, Verifying, Unavailable, Stopping, Stopped };
    static constexpr std::array<PortState, 6> PortStates{
        PortState::Waiting,     PortState::Programming, PortState::Verifying,
        PortState::Unavailable, PortState::Stopping,    PortState::Stopped};
    // The upper bounds of the histogram's buckets, in seconds (+Inf follows).
    static constexpr std::array<double, 11> BucketBounds{5,  10,  20,  30,  45, 60,
                                                         90, 120, 180, 300, 600};

    // "waiting", "programming", "verifying", "unavailable", "stopping", "stopped".
    static QString stateName(PortState state);

    // A port the station runs (listed with all its counts at 0 until its units come).
    void addPort(const QString& port, PortState state = PortState::Waiting);
    void setPortState(const QString& port, PortState state);
    void unitFinished(const QString& port, Record::Outcome outcome, qint64 elapsedMs);
    void setPending(qint64 count);

    // The whole file's text.
    QByteArray text() const;
    // Writes text() to `path` through a temporary file and a rename (permissions 0644). False
    // and *error when it could not be written; the old file then stays as it was.
    bool writeTo(const QString& path, QString* error) const;

private:
    struct Port {
        PortState state = PortState::Waiting;
        std::array<qint64, 3> units{}; // by Record::Outcome
    };
    QList<QString> m_order; // ports in the order they were added
    QMap<QString, Port> m_ports;
    std::array<qint64, BucketBounds.size()> m_buckets{}; // counts per bucket, not cumulative
    qint64 m_count = 0;
    double m_sum = 0;
    qint64 m_pending = 0;
};
