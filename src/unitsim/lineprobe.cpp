// SPDX-License-Identifier: MIT
#include "unitsim/lineprobe.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// Queries the kernel directly for a terminal's line speed.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace LineProbe {

int terminalSpeed(int fd) {
    if (fd < 0)
        return 0;
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    // c_ospeed holds plain bit/s, such as 57600, not a B57600 code.
    return static_cast<int>(settings.c_ospeed);
}

} // namespace LineProbe
