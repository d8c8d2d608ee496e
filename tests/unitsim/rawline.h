// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The program's end of a pseudo-terminal, opened without the serial layer: raw mode at a
// chosen speed; everything that arrives is collected in in().
class RawLine : public QObject {
    Q_OBJECT

public:
    ~RawLine() override;
    bool open(const QString& path, int speed = 9600);
    bool setSpeed(int speed);
    void write(const QByteArray& bytes);
    QByteArray in() const { return m_in; }
    void clearIn() { m_in.clear(); }

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_in;
};
