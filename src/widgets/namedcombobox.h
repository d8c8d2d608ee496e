// SPDX-License-Identifier: MIT
#pragma once

#include <QComboBox>

// A combo box that assistive tools know by its accessible name, with its current text as its
// value. (Qt's own reading of a combo box on Linux takes the current text for the name, so a
// field that holds a path would be known by that path.)
class NamedComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit NamedComboBox(QWidget* parent = nullptr);
};
