// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// The percentage shown for a value on a bar of the given maximum: 100 * value / max rounded
// up, with values above max counted as max. Computed in 32 bits, so any pair of 16-bit inputs
// gives the true result. A max that is not positive gives 0.
int percentOf(int value, int max);

// The text a bar shows: the percentage followed by "%" when the caption contains "Bar",
// otherwise the caption itself.
QString percentBarText(const QString& caption, int value, int max);

// The colours a unit's run is drawn in while it goes: dark blue on white.
inline const QColor RunBarForeColor(0x00, 0x00, 0x80);
inline const QColor RunBarBackColor(0xFF, 0xFF, 0xFF);

// Everything one drawing of the bar depends on.
struct PercentBarLook {
    QColor backColor;
    QColor foreColor;
    QFont font;
    QString text;
    int percent = 0;
};

// Draws the bar into a new image of the given size in logical pixels, rendered at the given
// device pixel ratio: a sunken frame, the bar filled from the left in the foreground colour to
// `percent` of the width, and the text centred, with the part of it that lies over the bar in
// the background colour.
QImage renderPercentBar(const PercentBarLook& look, QSize size, qreal devicePixelRatio);

// A sunken progress bar showing a percentage or a caption over the filled part.
//
// The bar draws itself only when Value or BackColor is set and when it is shown; it keeps the
// drawn image and paints that, so ForeColor, Caption, Font and size changes take visible effect
// at the next such drawing. Callers rely on this to prepare a caption and colours before they
// set the value.
//
// Assistive tools see a progress bar: its value is the percentage drawn (0 to 100) and its
// value text the text drawn; its name and description are the widget's accessible name (or
// its buddy label) and accessible description. A bar that shows nothing (hidden, or drawn
// blank: the same colour for the bar and its background, so only the frame shows) is
// invisible to them, with the value 0 and no value text, never the value it was drawn with.
// A drawing that changes what they see is announced to them, only while an assistive tool is
// active.
class PercentBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(QColor ForeColor READ ForeColor WRITE setForeColor)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QFont Font READ font WRITE setFont)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Value READ Value WRITE setValue)

public:
    explicit PercentBar(QWidget* parent = nullptr);

    // Until set, the colours follow the palette's button face and button text.
    QColor BackColor() const;
    QColor ForeColor() const;
    // Until set, the caption is the object name (the class name when there is none), so a
    // new bar shows the percentage.
    QString Caption() const;
    int Max() const { return m_max; }
    int Min() const { return m_min; }
    int Value() const { return m_value; }

    // What the last drawing showed: the text and the percentage, held within 0 to 100. A
    // drawing in one colour shows neither: no text and 0.
    QString shownText() const { return m_shownText; }
    int shownPercent() const { return m_shownPercent; }
    // The last drawing was in one colour: the bar and the text are not to be seen.
    bool shownBlank() const { return m_shownBlank; }

    // Sets the colour and draws the bar with the current Value.
    void setBackColor(const QColor& color);
    // These store the new setting without drawing.
    void setForeColor(const QColor& color);
    void setCaption(const QString& caption);
    // Accepted only when greater than Min and not negative; otherwise ignored.
    void setMax(int max);
    // Accepted only when less than Max and not negative; otherwise ignored.
    void setMin(int min);
    // Accepted only when not greater than Max and within the 16-bit range; then the bar is
    // drawn with the new value. Other values are ignored.
    void setValue(int value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void DrawBar(int value, int max);

    std::optional<QColor> m_backColor;
    std::optional<QColor> m_foreColor;
    std::optional<QString> m_caption;
    int m_max = 100;
    int m_min = 0;
    int m_value = 0;
    QImage m_image;
    PercentBarLook m_drawn; // what m_image shows
    QString m_shownText;
    int m_shownPercent = 0;
    bool m_shownBlank = false;
};
