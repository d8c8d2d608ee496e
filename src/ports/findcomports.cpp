// SPDX-License-Identifier: MIT
#include "ports/findcomports.h"

#include "platform/portmap.h"
#include "platform/rfc2217line.h"
#include "platform/serialport.h"

#include <QComboBox>
#include <QList>
#include <QSignalBlocker>

namespace {

using ComPorts::FoundPort;

// Opens and closes each number in turn; a number that stands for no device fails at once.
// A network port is listed without connecting: a server that does not answer would hold the
// list up for seconds, and a connection may take the port from another client. The dialog's
// test-open of the chosen port connects.
QList<FoundPort> probe(SerialPortControl& port) {
    QList<FoundPort> found;
    const PortMap::SystemPortsSnapshot listedOnce;
    for (int n = ComPorts::FirstProbedPort; n <= ComPorts::LastProbedPort; ++n) {
        const QString device = PortMap::devicePath(n);
        if (isNetworkPortName(device)) {
            found << FoundPort{n, device};
            continue;
        }
        port.setCommPort(n);
        if (port.setPortOpen(true)) {
            port.setPortOpen(false);
            found << FoundPort{n, PortMap::devicePath(n)};
        }
        port.clearError();
    }
    return found;
}

int indexToSelect(const QList<FoundPort>& found, int remembered) {
    for (int i = 0; i < found.size(); ++i) {
        if (found[i].number == remembered)
            return i;
    }
    return 0;
}

void fill(QComboBox& list, const QList<FoundPort>& found) {
    const QSignalBlocker quiet(&list);
    list.clear();
    if (found.isEmpty())
        list.addItem(QString::fromLatin1(ComPorts::NoPortText));
    for (const FoundPort& p : found) {
        list.addItem(ComPorts::entryText(p.number), p.number);
        list.setItemData(list.count() - 1, p.device, Qt::ToolTipRole);
    }
    // Nothing selected yet, so that the selection below is a change the handler sees.
    list.setCurrentIndex(-1);
}

} // namespace

namespace ComPorts {

QString entryText(int number) {
    return QStringLiteral("Communications Port (COM") + QString::number(number) + QLatin1Char(')');
}

QList<FoundPort> findPorts(SerialPortControl& port) {
    const int remembered = port.commPort();
    if (port.portOpen())
        port.setPortOpen(false);
    const QList<FoundPort> found = probe(port);
    port.setCommPort(remembered);
    return found;
}

} // namespace ComPorts

void FindCOMPorts(SerialPortControl& port, QComboBox& list) {
    const int remembered = port.commPort();
    const QList<FoundPort> found = ComPorts::findPorts(port);
    fill(list, found);
    list.setCurrentIndex(indexToSelect(found, remembered));
}
