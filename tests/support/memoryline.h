// SPDX-License-Identifier: MIT
#pragma once

#include "platform/serialline.h"

#include <QList>

#include <functional>

// A SerialLine in memory, for what no pseudo-terminal can produce. Every write is recorded
// with the speed it went out at; `reply` answers it (the answer arrives at the next
// event-loop turn, like bytes from a device). `refuseWrite` makes the driver refuse the
// write with that index (0 for the first): the line is then lost, as a device that fails a
// write is. `failOpen` makes one open fail.
class MemoryLine : public SerialLine {
    Q_OBJECT

public:
    explicit MemoryLine(QObject* parent = nullptr);

    bool open(const LineSettings& settings, const QString& label) override;
    void close() override;
    bool isOpen() const override { return opened; }
    bool setSettings(const LineSettings& settings) override;
    void write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    qint64 bytesAvailable() const override { return input.size(); }
    void clearInput() override { input.clear(); }
    int errorNumber() const override { return number; }
    QString errorText() const override { return text; }

    // Bytes as if the device had sent them; readyRead follows at the next event-loop turn.
    void receive(const QByteArray& bytes);
    // Fails the line now, as an adapter that is pulled.
    void lose(const QString& reason);

    std::function<QByteArray(const QByteArray& written)> reply;
    int refuseWrite = -1;
    int failOpen = -1;       // index of the open that fails (0 for the first)
    int failOpenWith = 8021; // the error number it fails with
    QList<QByteArray> writes;
    QList<qint32> writeSpeeds;
    int opens = 0;

private:
    bool opened = false;
    LineSettings settings;
    QByteArray input;
    int number = 0;
    QString text;
};
