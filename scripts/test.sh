#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks formatting and the library layering, builds everything under AddressSanitizer and
# UBSan, runs every test (among them that the command-line programs need no Qt GUI library),
# checks the installed layout, then runs the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.sh
scripts/check-layers.sh --self-test
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
scripts/check-install.sh build/ci
scripts/fuzz.sh "${KESTROVA_FUZZ_SECONDS:-20}"
