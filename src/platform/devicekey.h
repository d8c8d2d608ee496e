// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The one rule for "the same port": a spelling of each device a port name can reach, so that
// two names of one device give the same key. A network port "rfc2217://HOST:PORT" is keyed by
// its address (networkPortKey()) and never looked up as a file. A path that reaches a
// character device is keyed by its device number, so that a symbolic link, the device's own
// node and a copy of that node made with mknod are one port; a path that reaches another file
// by its file system and inode; a path that reaches nothing by its cleaned absolute form.
// Nothing is opened: a FIFO or a device is only looked at.
QString deviceKey(const QString& device);
