#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a C++ file differs from what .clang-format makes of it, or a source, build or
# script file has no SPDX licence line at its head.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
[ -z "$files" ] && exit 0
echo "$files" | xargs clang-format --dry-run --Werror
# Every source, build and script file names its licence in its first lines.
unlabelled=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.h.in' '*CMakeLists.txt' \
                 '*.sh' .ci/run | while read -r f; do
                 head -n 3 "$f" | grep -q 'SPDX-License-Identifier:' || echo "$f"
             done)
if [ -n "$unlabelled" ]; then
    echo "No SPDX-License-Identifier line at the head of:" >&2
    echo "$unlabelled" >&2
    exit 1
fi
echo "Formatting: OK"
