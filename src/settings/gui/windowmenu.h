// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// Window-menu operations on a top-level window.

// Makes the window's Close command available or not. While it is not, the window refuses
// every close request (title-bar button, keyboard, window menu, a close request from another
// copy of the program) and, where the window manager honours it, shows no close button. It is
// a state, not a count: disabling twice and enabling once leaves Close available.
void SetCloseItemEnabled(QWidget* window, bool enabled);

// Whether the window's Close command is available (it is unless SetCloseItemEnabled said no).
bool IsCloseItemEnabled(const QWidget* window);

// Window-menu items by their index.
namespace SystemMenu {
inline constexpr int Restore = 0;
inline constexpr int Move = 1;
inline constexpr int Size = 2;
inline constexpr int Minimize = 3;
inline constexpr int Maximize = 4;
inline constexpr int Close = 5;
} // namespace SystemMenu

// Takes an item off the window's menu. Restore, Size and Maximize all make the window
// fixed-size at its present size, without a maximize button; any other index does nothing.
void RemoveSystemMenuItem(QWidget* window, int index);
