// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A label that acts as a link: a hand cursor over it and a clicked() signal when the left
// button is pressed and released over it.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};
