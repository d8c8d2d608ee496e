// SPDX-License-Identifier: MIT
#include "platform/portmap.h"

#include "platform/apppaths.h"
#include "platform/devicekey.h"
#include "platform/inifile.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace {

// Works out which device each COM number stands for. entries() reads the settings section afresh
// on each call, turns it into a map and an auto flag, and gives both to assign() along with the
// system's ports. devicePath() looks in the overrides first and falls back on entries(). The
// replacement lister, the overrides and the port list kept for a SystemPortsSnapshot are
// function-local statics shared by the whole process.
std::function<QStringList()>& lister() {
    static std::function<QStringList()> current;
    return current;
}

// depth counts the SystemPortsSnapshot objects alive. listed is separate from ports so that a
// listing that found nothing is also remembered.
struct Snapshot {
    int depth = 0;
    bool listed = false;
    QStringList ports;
};

Snapshot& snapshot() {
    static Snapshot current;
    return current;
}

QStringList listSystemPorts() {
    if (lister())
        return lister()();
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        paths << info.systemLocation();
    return paths;
}

QMap<int, QString>& overrides() {
    static QMap<int, QString> byNumber;
    return byNumber;
}

QString baseName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isUsbAdapter(const QString& path) {
    const QString name = baseName(path);
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

// Orders names so that ttyUSB2 comes before ttyUSB10: the text before the trailing digits
// first, then the number they form.
bool nameLess(const QString& a, const QString& b) {
    // Splits "ttyUSB10" into "ttyUSB" and "10"; a name without trailing digits gets an empty
    // second part.
    auto split = [](const QString& s) {
        int i = s.size();
        while (i > 0 && s.at(i - 1).isDigit())
            --i;
        return std::make_pair(s.left(i), s.mid(i));
    };
    const auto [headA, digitsA] = split(baseName(a));
    const auto [headB, digitsB] = split(baseName(b));
    if (headA != headB)
        return headA < headB;
    // Fewer digits means a smaller number, so "2" sorts before "10" without a conversion that
    // could overflow. Digits of equal length compare correctly as text.
    if (digitsA.size() != digitsB.size())
        return digitsA.size() < digitsB.size();
    if (digitsA != digitsB)
        return digitsA < digitsB;
    // Equal base names in different folders are ordered by full path, so the result does not
    // depend on the input order.
    return a < b;
}

QHash<QString, QString> settingsSection() {
    return IniFile::readSection(AppPaths::iniFilePath(), QStringLiteral("PortMap"));
}

QMap<int, QString> mappedFrom(const QHash<QString, QString>& section) {
    QMap<int, QString> mapped;
    for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n) {
        // readSection() returns key names in lower case, so the lookup must use "com", not "COM".
        const QString path = section.value(QStringLiteral("com") + QString::number(n)).trimmed();
        if (!path.isEmpty())
            mapped.insert(n, path);
    }
    return mapped;
}

bool autoFrom(const QHash<QString, QString>& section) {
    const QString value = section.value(QStringLiteral("auto"));
    // A missing key gives an empty string, which differs from "No", so automatic numbering is on
    // by default.
    return value.trimmed().compare(QLatin1String("No"), Qt::CaseInsensitive) != 0;
}

} // namespace

namespace PortMap {

QList<Entry> assign(const QMap<int, QString>& mapped, bool autoAssign,
                    const QStringList& systemPorts) {
    QMap<int, Entry> byNumber;
    QStringList taken;
    for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
        if (it.key() < FirstPort || it.key() > LastPort || it.value().isEmpty())
            continue;
        byNumber.insert(it.key(), Entry{it.key(), it.value(), true});
        taken << deviceKey(it.value());
    }
    if (autoAssign) {
        QStringList usb, others;
        for (const QString& path : systemPorts) {
            if (path.isEmpty())
                continue;
            const QString key = deviceKey(path);
            if (taken.contains(key))
                continue;
            taken << key;
            (isUsbAdapter(path) ? usb : others) << path;
        }
        std::sort(usb.begin(), usb.end(), nameLess);
        std::sort(others.begin(), others.end(), nameLess);
        int next = FirstPort;
        for (const QString& path : usb + others) {
            while (next <= LastPort && byNumber.contains(next))
                ++next;
            if (next > LastPort)
                break;
            byNumber.insert(next, Entry{next, path, false});
        }
    }
    return byNumber.values();
}

void setOverride(int number, const QString& device) {
    if (device.isEmpty())
        overrides().remove(number);
    else
        overrides().insert(number, device);
}

void setSystemPortLister(std::function<QStringList()> function) {
    lister() = std::move(function);
}

QStringList systemPorts() {
    Snapshot& taken = snapshot();
    if (taken.depth == 0)
        return listSystemPorts();
    // The listing is made at the first request, not when the snapshot object is built, so an
    // unused snapshot costs nothing.
    if (!taken.listed) {
        taken.ports = listSystemPorts();
        taken.listed = true;
    }
    return taken.ports;
}

SystemPortsSnapshot::SystemPortsSnapshot() {
    ++snapshot().depth;
}

SystemPortsSnapshot::~SystemPortsSnapshot() {
    Snapshot& taken = snapshot();
    // Snapshots may nest: the list is dropped when the last one ends, and the next request lists
    // the ports again.
    if (--taken.depth == 0) {
        taken.listed = false;
        taken.ports.clear();
    }
}

QList<Entry> entries() {
    const QHash<QString, QString> section = settingsSection();
    const bool autoAssign = autoFrom(section);
    // The slow listing is skipped when assign() would ignore it.
    return assign(mappedFrom(section), autoAssign, autoAssign ? systemPorts() : QStringList());
}

QString devicePath(int number) {
    if (number < FirstPort || number > LastPort)
        return QString();
    if (overrides().contains(number))
        return overrides().value(number);
    // A mapped number is listed as it is mapped, and with numbering off nothing else is
    // listed: only a number left to the numbering needs the machine's ports looked at.
    const QHash<QString, QString> section = settingsSection();
    const QMap<int, QString> mapped = mappedFrom(section);
    if (mapped.contains(number))
        return mapped.value(number);
    if (!autoFrom(section))
        return QString();
    const QList<Entry> all = assign(mapped, true, systemPorts());
    for (const Entry& e : all) {
        if (e.number == number)
            return e.device;
    }
    return QString();
}

int parsePortNumber(const QString& text) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        t = t.mid(3);
    // Checking for ASCII digits first rejects signed text such as "+3", which toInt() would
    // accept.
    if (t.isEmpty() || !std::all_of(t.cbegin(), t.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return 0;
    bool ok = false;
    const int n = t.toInt(&ok);
    // Both "COM17" and a number too large for int, where ok is false, give 0.
    return ok && n >= FirstPort && n <= LastPort ? n : 0;
}

} // namespace PortMap
