// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

class QRadioButton;

// Makes a group of option buttons a single stop of the Tab key: Tab (and Shift+Tab) lands on
// the selected button, or on the first one while none is selected, never on another one, so
// a Space pressed after tabbing in does not change the choice. The arrow keys still move
// within the group. Follows the selection from then on.
void makeSingleTabStop(const QList<QRadioButton*>& group);
