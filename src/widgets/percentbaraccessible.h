// SPDX-License-Identifier: MIT
#pragma once

#include "widgets/percentbar.h"

#include <QAccessible>
#include <QAccessibleWidget>

// What assistive tools see of a PercentBar: a read-only progress bar whose value is the
// percentage drawn and whose value text is the text drawn; nothing of either while nothing of
// the bar shows. It offers no action of its own: the bar shows what the program sets. Views
// that place bars in a table build their cells' interfaces on it.
class PercentBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PercentBarAccessible(PercentBar* bar);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {} // the program sets the value
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

protected:
    PercentBar* bar() const;
    // Hidden (itself or a parent, short of the window), or drawn in one colour.
    bool showsNothing() const;
};
