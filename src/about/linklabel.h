// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A label that acts as a link: a hand cursor over it, a stop of the Tab key with a focus
// frame, and a clicked() signal when the left button is pressed and released over it or when
// Enter or Space is pressed while it has the focus. Assistive tools see it as a link that
// can be pressed.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // Follows the link as a click does.
    void activate();

Q_SIGNALS:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_pressed = false;
};
