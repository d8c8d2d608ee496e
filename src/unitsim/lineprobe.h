// SPDX-License-Identifier: MIT
#pragma once

// Terminal access that needs the kernel's own termios layout, kept apart from <termios.h>.
namespace LineProbe {

// The output speed in bit/s that the slave side of the pseudo-terminal behind fd is set to;
// 0 when it cannot be read.
int terminalSpeed(int fd);

} // namespace LineProbe
