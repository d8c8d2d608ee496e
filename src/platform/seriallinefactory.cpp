#include "platform/seriallinefactory.h"

#include "platform/qserialportline.h"

std::unique_ptr<SerialLine> makeSerialLine(const QString& device, QObject* parent) {
    return std::make_unique<QSerialPortLine>(device, parent);
}
