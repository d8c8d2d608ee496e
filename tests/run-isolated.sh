#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one test program with a private home: HOME, the XDG folders and KESTROVA_HOME point into
# a fresh temporary folder that is removed afterwards, and Qt uses the offscreen platform.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/app"
mkdir -m 0700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
export XDG_DATA_DIRS="$root/data:/usr/share" XDG_CONFIG_DIRS="$root/config"
export KESTROVA_HOME="$root/app" KESTROVA_TEST_ROOT="$root"
export QT_QPA_PLATFORM="${KESTROVA_TEST_QPA:-offscreen}"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$@"
