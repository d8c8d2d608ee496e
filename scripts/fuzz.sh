#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (20 by default; "scripts/fuzz.sh 600" for a longer search). A target's seed inputs, when it
# has them, are in fuzz/corpus/<target>/; what the run finds goes to a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: fuzz targets skipped"
    exit 0
fi
targets=$(ls fuzz/*.cpp 2>/dev/null | xargs -r -n1 basename | sed 's/\.cpp$//')
[ -z "$targets" ] && exit 0
cmake --preset fuzz >/dev/null
for t in $targets; do
    cmake --build --preset fuzz --target "$t" -j "$(nproc)"
    corpus=$(mktemp -d)
    # A target's seed inputs, when it has some, start the corpus.
    [ -d "fuzz/corpus/$t" ] && cp "fuzz/corpus/$t"/* "$corpus"/
    echo "Fuzzing $t for ${seconds}s"
    # A dictionary of the markers a target looks for, when it has one, helps it past them.
    dict=()
    [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
    # A seed corpus of its own, when it has one, is read along (new inputs go to the first).
    seeds=()
    [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
    # Inputs stay short enough for many runs a second; the targets reach large files through
    # their own input layout.
    QT_QPA_PLATFORM=offscreen build/fuzz/bin/"$t" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -max_len=140000 "${dict[@]}" "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
    rm -rf "$corpus"
done
