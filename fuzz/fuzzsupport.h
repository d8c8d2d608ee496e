// SPDX-License-Identifier: MIT
#pragma once

// Shared by the fuzz targets, each of which includes it in its one source file: a broken
// invariant names itself in the crash report and stops the fuzzer on that input; whole files
// are read and written in one call.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

// The address checker's defaults for every target. Freed memory is held back from reuse up
// to 32 MB instead of 256, so that a target's memory stays well under the runner's limit of
// 256 MB and an excess is a finding; a use after free within one input is still seen.
// ASAN_OPTIONS set by the caller come on top.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=32";
}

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
