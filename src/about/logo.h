// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>

// The program's logo, drawn at run time: a square of `size` logical pixels rendered at the
// given device pixel ratio.
QPixmap kestrovaLogo(int size, qreal devicePixelRatio);
