// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>
#include <QTimer>

// The status line: a label that blinks by painting (its text is left out of every other
// drawing while the blink is off), so that it never leaves the screen and assistive tools see
// a steady label with the text. It is as wide as the longest of the texts it is given to fit
// (in the current font) and keeps its size once the window is laid out, so that a new text
// repaints the line without laying out the window again; a text longer than the line is drawn
// cut short with an ellipsis and shown whole in its tooltip.
//
// Texts that come faster than a person reads them (a block counter) are drawn at most every
// RepaintPaceMs: text() is always the last one, only its drawing waits for the next turn.
class StatusLabel : public QLabel {
    Q_OBJECT

public:
    static constexpr int RepaintPaceMs = 100;

    explicit StatusLabel(const QString& text, QWidget* parent = nullptr);

    // Texts the line must show whole.
    void setWidthTexts(const QStringList& texts);
    // Fixes the line at the size it has been laid out at; freeLayout() lets it follow the
    // layout again (before the window's size is worked out anew).
    void fixToLayout();
    void freeLayout();

    // Shows `text`; one that does not fit the line is also the tooltip (once it is drawn).
    void showText(const QString& text);

    void setBlinkOff(bool off);
    bool blinkOff() const { return m_blinkOff; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void endPause();

    QStringList m_widthTexts;
    bool m_blinkOff = false;
    QElapsedTimer m_lastDrawn; // when a new text was last let through to the screen
    QTimer m_pause;            // lets the last text through once the pace allows
};
