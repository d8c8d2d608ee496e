// SPDX-License-Identifier: MIT
#include "platform/gui/optiongroup.h"

#include <QRadioButton>

namespace {

// Keeps one button of a group reachable by Tab by giving it StrongFocus and the others ClickFocus.
// makeSingleTabStop runs this once at the start and again whenever a button is toggled.
void updateTabStop(const QList<QRadioButton*>& group) {
    QRadioButton* stop = group.value(0);
    for (QRadioButton* button : group) {
        if (button->isChecked())
            stop = button;
    }
    for (QRadioButton* button : group)
        button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

} // namespace

void makeSingleTabStop(const QList<QRadioButton*>& group) {
    // The lambda holds its own copy of the list, so the caller's may go away, but the buttons must
    // live equally long.
    for (QRadioButton* button : group)
        QObject::connect(button, &QRadioButton::toggled, button, [group] { updateTabStop(group); });
    updateTabStop(group);
}
