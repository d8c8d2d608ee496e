// SPDX-License-Identifier: MIT
#pragma once

// Shared by the fuzz targets: a broken invariant names itself in the crash report and stops
// the fuzzer on that input; whole files are read and written in one call.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

[[noreturn]] inline void fuzzFail() {
    __builtin_trap();
}

#define check(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__,            \
                         #condition);                                                              \
            fuzzFail();                                                                            \
        }                                                                                          \
    } while (false)

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray fileContents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<missing>");
}

inline bool putFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
