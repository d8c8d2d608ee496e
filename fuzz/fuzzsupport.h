// SPDX-License-Identifier: MIT
#pragma once

// Shared by the fuzz targets, each of which includes it in its one source file: a broken
// invariant names itself in the crash report and stops the fuzzer on that input; whole files
// are read and written in one call.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

// The address checker's defaults for every target, so that a target's memory stays well under
// the runner's limit of 256 MB and an excess is a finding:
//   - freed memory is held back from reuse up to 32 MB instead of 256 (a use after free
//     within one input is still seen);
//   - an allocation records two frames of its call stack. The system's Qt libraries keep no
//     frame pointers, so the quick walk of the stack reads made-up frames past the second;
//     each such stack is new and the store of recorded stacks grew by kilobytes an input.
//     The stack of the fault itself is walked in full. For whole allocation stacks, run the
//     input again with ASAN_OPTIONS=fast_unwind_on_malloc=0 (slow).
// ASAN_OPTIONS set by the caller come on top.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "quarantine_size_mb=32:malloc_context_size=2";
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
