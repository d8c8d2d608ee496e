#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UBSan, checks formatting, runs every test,
# checks the installed layout, then runs the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
scripts/check-install.sh build/ci
scripts/fuzz.sh "${KESTROVA_FUZZ_SECONDS:-30}"
