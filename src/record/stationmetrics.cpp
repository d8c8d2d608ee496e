// SPDX-License-Identifier: MIT
#include "record/stationmetrics.h"

#include "platform/apppaths.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A label value as the text format quotes it: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // First of the three, since the next two add backslashes that must not be doubled.
    bytes.replace('\\', "\\\\");
    bytes.replace('"', "\\\"");
    bytes.replace('\n', "\\n");
    return '"' + bytes + '"';
}

QByteArray number(double value) {
    // Up to 15 significant digits without trailing zeros, and a point as decimal sign whatever the
    // locale: 0.5 gives "0.5" and 30 gives "30".
    return QByteArray::number(value, 'g', 15);
}

// Goes on after a write that took only part of the data: of 5000 bytes with 4096 taken, the next
// call starts at byte 4096. On false, errno tells why, and writeTo() relies on that.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written =
            ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero bytes written also ends it; the loop would otherwise make no progress.
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

// The names end up as label values in text(), so changing one starts a new series for whoever
// collects them.
QString StationMetrics::stateName(PortState state) {
    switch (state) {
    case PortState::Waiting:
        return QStringLiteral("waiting");
    case PortState::Programming:
        return QStringLiteral("programming");
    case PortState::Verifying:
        return QStringLiteral("verifying");
    case PortState::Unavailable:
        return QStringLiteral("unavailable");
    case PortState::Stopping:
        return QStringLiteral("stopping");
    case PortState::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

// m_order keeps the ports as they were first seen, which is the order text() writes them in. A
// port already known only changes its state and keeps its counts.
void StationMetrics::addPort(const QString& port, PortState state) {
    if (!m_ports.contains(port))
        m_order << port;
    m_ports[port].state = state;
}

void StationMetrics::setPortState(const QString& port, PortState state) {
    addPort(port, state);
}

void StationMetrics::unitFinished(const QString& port, Record::Outcome outcome, qint64 elapsedMs) {
    if (!m_ports.contains(port))
        addPort(port);
    // The outcome serves as an index, so its enum values must fit the array of counts.
    ++m_ports[port].units[std::size_t(outcome)];
    const double seconds = double(qMax<qint64>(0, elapsedMs)) / 1000.0;
    // Counts the unit in the first bucket that holds it, which needs ascending bounds. With bounds
    // of 10, 30 and 60, a unit of 25 s goes to 30 alone; one of 90 s goes to none and shows only
    // in m_count.
    for (std::size_t i = 0; i < BucketBounds.size(); ++i) {
        if (seconds <= BucketBounds[i]) {
            ++m_buckets[i];
            break;
        }
    }
    ++m_count;
    m_sum += seconds;
}

void StationMetrics::setPending(qint64 count) {
    m_pending = qMax<qint64>(0, count);
}

QByteArray StationMetrics::text() const {
    QByteArray out;
    out += "# HELP kestrova_units_total Units finished on each port, by outcome.\n"
           "# TYPE kestrova_units_total counter\n";
    constexpr Record::Outcome Outcomes[] = {Record::Outcome::Succeeded, Record::Outcome::Failed,
                                            Record::Outcome::Canceled};
    for (const QString& name : m_order) {
        const Port& port = m_ports[name];
        // Outcomes with a count of 0 are written too, so each series is there from the port's
        // first appearance.
        for (Record::Outcome outcome : Outcomes)
            out += "kestrova_units_total{port=" + labelValue(name) +
                   ",outcome=" + labelValue(Record::outcomeName(outcome)) + "} " +
                   QByteArray::number(port.units[std::size_t(outcome)]) + '\n';
    }
    out += "# HELP kestrova_port_state The state of each port: 1 for the state it is in.\n"
           "# TYPE kestrova_port_state gauge\n";
    for (const QString& name : m_order) {
        const Port& port = m_ports[name];
        // Writes a line for each state, with 1 for the port's own and 0 for the others.
        for (PortState state : PortStates)
            out += "kestrova_port_state{port=" + labelValue(name) +
                   ",state=" + labelValue(stateName(state)) + "} " +
                   (port.state == state ? "1" : "0") + '\n';
    }
    out += "# HELP kestrova_unit_duration_seconds How long each unit took, from its first "
           "answer to its outcome.\n"
           "# TYPE kestrova_unit_duration_seconds histogram\n";
    // The format wants each bucket to include the smaller ones, while m_buckets counts them apart:
    // 2, 3 and 1 are written as 2, 5 and 6.
    qint64 cumulative = 0;
    for (std::size_t i = 0; i < BucketBounds.size(); ++i) {
        cumulative += m_buckets[i];
        out += "kestrova_unit_duration_seconds_bucket{le=\"" + number(BucketBounds[i]) + "\"} " +
               QByteArray::number(cumulative) + '\n';
    }
    // Taken from m_count, so units above the last bound are in it and it equals the _count line.
    out +=
        "kestrova_unit_duration_seconds_bucket{le=\"+Inf\"} " + QByteArray::number(m_count) + '\n';
    out += "kestrova_unit_duration_seconds_sum " + number(m_sum) + '\n';
    out += "kestrova_unit_duration_seconds_count " + QByteArray::number(m_count) + '\n';
    out += "# HELP kestrova_records_pending Records that wait to be sent to the shared "
           "database.\n"
           "# TYPE kestrova_records_pending gauge\n";
    out += "kestrova_records_pending " + QByteArray::number(m_pending) + '\n';
    return out;
}

// Writes a temporary file and renames it over `path`, so a reader finds either the old text or the
// whole new one. On failure the old file stays and *error, which must not be null, says why.
bool StationMetrics::writeTo(const QString& path, QString* error) const {
    const QString temporary = AppPaths::temporaryPathFor(path);
    const QByteArray encoded = QFile::encodeName(temporary);
    // O_EXCL makes this fail when the temporary name is already taken, instead of writing into a
    // file that is there.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The mode asked for, whatever the umask: the collector runs as another user.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, text());
    // Kept now because close() may change errno before the message is made.
    const int writeErrno = errno;
    // close() stands first so that it runs even when the write failed; its own failure counts as
    // well, since an error of the write may be reported only there.
    if (::close(fd) != 0 || !written) {
        *error = QString::fromLocal8Bit(std::strerror(written ? errno : writeErrno));
        ::unlink(encoded.constData());
        return false;
    }
    if (::rename(encoded.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(encoded.constData());
        return false;
    }
    return true;
}
