#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs each for the given number of seconds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is 20 by default; TARGETs are names such as "engine" or "fuzz_engine" (all targets
# when none is given). A target's seed inputs, when it has them, are in fuzz/corpus/<target>/,
# its dictionary in fuzz/<target>.dict. Environment:
#   FUZZ_JOBS      targets run at the same time, one process each (1: one after another)
#   FUZZ_RUNS      a target also stops after this many inputs
#   FUZZ_FINDINGS  the folder for this run's logs and findings (default build/fuzz/findings/
#                  <date and time>)
#
# Each target runs under a memory limit of 256 MB and a limit of 5 seconds per input; an
# input that crashes, hangs or goes over the limit is kept as crash-*, timeout-* or oom-* (also
# leak-*, slow-unit-*) in <findings>/<target>/, which the script prints. At the end a line per
# target gives its executions, executions per second, peak memory and whether it found
# anything; the script fails when one did.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
    exit 2
fi
if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: fuzz targets skipped"
    exit 0
fi
all=$(ls fuzz/*.cpp 2>/dev/null | xargs -r -n1 basename | sed 's/\.cpp$//')
[ -z "$all" ] && exit 0
targets=()
if [ $# -eq 0 ]; then
    read -r -a targets <<<"$(echo $all)"
fi
for name in "$@"; do
    t=fuzz_${name#fuzz_}
    if ! grep -qx "$t" <<<"$all"; then
        echo "no fuzz target $name; there are: $(echo $all)" >&2
        exit 2
    fi
    targets+=("$t")
done
jobs=${FUZZ_JOBS:-1}
runs=()
[ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
findings=${FUZZ_FINDINGS:-build/fuzz/findings/$(date +%Y%m%d-%H%M%S)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" -j "$(nproc)"
mkdir -p "$findings"
findings=$(cd "$findings" && pwd)
echo "Logs and findings of this run: $findings"
scratch=$(mktemp -d)
# The targets keep their files in /dev/shm/kestrova-fuzz-*; one that stops on a finding
# leaves its folder behind, so whatever this run adds there goes at the end.
shm_folders() {
    find /dev/shm -maxdepth 1 -name 'kestrova-fuzz-*' 2>/dev/null | sort || true
}
shm_folders >"$scratch.shm"
# Keeps the script's own exit status.
cleanup() {
    shm_folders | comm -13 "$scratch.shm" - | xargs -r rm -rf || true
    rm -rf "$scratch" "$scratch.shm"
}
trap cleanup EXIT

# One target's run; its output goes to <findings>/<target>.log.
fuzz_one() {
    local t=$1
    local corpus="$scratch/$t"
    mkdir -p "$corpus" "$findings/$t"
    # A dictionary of the markers a target looks for, when it has one, helps it past them.
    local dict=()
    [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
    # A seed corpus of its own, when it has one, is read along (new inputs go to the first).
    local seeds=()
    [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
    # Inputs stay short enough for many runs a second; the targets reach large files through
    # their own input layout. The time limit stops a target that overruns SECONDS by much
    # (a hang outside an input, or a slow start).
    local status=0
    QT_QPA_PLATFORM=offscreen timeout -k 10 $((seconds + 60)) build/fuzz/bin/"$t" \
        -max_total_time="$seconds" "${runs[@]}" -rss_limit_mb=256 -malloc_limit_mb=128 \
        -timeout=5 -max_len=140000 -print_final_stats=1 -artifact_prefix="$findings/$t/" \
        "${dict[@]}" "$corpus" "${seeds[@]}" >"$findings/$t.log" 2>&1 || status=$?
    echo "$status" >"$findings/$t.status"
    rm -rf "$corpus"
}

running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    echo "Fuzzing $t for ${seconds}s"
    fuzz_one "$t" &
    running=$((running + 1))
done
wait || true

# The figures of a log: libFuzzer's final statistics, or its last status line when it stopped
# on a finding before it printed them.
stat() {
    sed -n "s/^stat::$1: *//p" "$2" | tail -n 1
}
failed=0
printf '%-18s %12s %9s %8s  %s\n' target execs execs/s "RSS MB" findings
for t in "${targets[@]}"; do
    log="$findings/$t.log"
    status=$(cat "$findings/$t.status" 2>/dev/null || echo 1)
    execs=$(stat number_of_executed_units "$log")
    rate=$(stat average_exec_per_sec "$log")
    rss=$(stat peak_rss_mb "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    [ -z "$execs" ] && execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
    [ -z "$rate" ] && rate=$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' <<<"$last")
    [ -z "$rss" ] && rss=$(sed -n 's/.*rss: \([0-9]*\)Mb.*/\1/p' <<<"$last")
    found=$(ls "$findings/$t" 2>/dev/null | tr '\n' ' ')
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        failed=1
        result="yes (exit status $status) ${found:-}"
    else
        result=no
    fi
    printf '%-18s %12s %9s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${rss:-?}" "$result"
done
if [ "$failed" -ne 0 ]; then
    echo "Findings are in $findings (a target's output: <target>.log)" >&2
    exit 1
fi
