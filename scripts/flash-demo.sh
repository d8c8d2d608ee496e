#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, end to end: builds the programs it needs, starts the simulated unit on a
# pseudo-terminal, maps it to COM1 and programs a sample image into it.
# With a display (DISPLAY or WAYLAND_DISPLAY set) the Kestrova window opens and programs the
# image at once; it offers to verify afterwards and stays open until you close it. The unit
# then moves bytes at the real line rate, so the progress is visible.
# Without a display (or with KESTROVA_DEMO_HEADLESS=1) kestrova-flash programs the image and
# verifies it by reading the unit back, printing what the window would show.
# A real unit: see "Using a real unit" in the README.
set -euo pipefail

usage() {
    cat <<EOF
Usage: $0 [--help]

Builds kestrova-flash and kestrova-unitsim (and the kestrova window when there is a display)
in build/release, installing any missing Debian packages, starts the simulated unit on a
pseudo-terminal, maps it to COM1 and programs a sample image into it.

With a display (DISPLAY or WAYLAND_DISPLAY set) the Kestrova window opens and programs the
image; without one, or with KESTROVA_DEMO_HEADLESS=1, kestrova-flash programs and verifies it
in the terminal.

  -h, --help   print this help and exit
EOF
}

# Options are read before anything is built or run.
for arg in "$@"; do
    case "$arg" in
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "$0: unknown option '$arg'" >&2
        usage >&2
        exit 64
        ;;
    esac
done

cd "$(dirname "$0")/.."
scripts/install-deps.sh

window=0
if [ -z "${KESTROVA_DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    window=1
fi
targets=(kestrova-flash kestrova-unitsim)
[ "$window" -eq 1 ] && targets+=(kestrova)

build=build/release
log=$(mktemp "${TMPDIR:-/tmp}/kestrova-demo-build.XXXXXX")
build_programs() {
    cmake --preset release && cmake --build --preset release -j "$(nproc)" --target "${targets[@]}"
}
# A build folder left by an older checkout can hold stale generated files (for example after
# a source file moved to another folder): build once more from scratch before giving up.
if ! build_programs >"$log" 2>&1 && ! { rm -rf "$build" && build_programs; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Build failed; the whole log is in $log" >&2
    exit 1
fi
rm -f "$log"

bin=$build/bin
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
export KESTROVA_HOME="$PWD/$demo"

"$bin/kestrova-unitsim" --write-sample "$demo/Sample.bin"
pace=()
[ "$window" -eq 1 ] && pace=(--pace)
"$bin/kestrova-unitsim" --print-path "${pace[@]}" >"$demo/unitsim.out" 2>"$demo/unitsim.err" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$demo/unitsim.out" ] && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.05
done
pty=$(head -n 1 "$demo/unitsim.out")
if [ -z "$pty" ]; then
    echo "The simulated unit did not start:" >&2
    cat "$demo/unitsim.err" >&2
    exit 1
fi
# Only the simulated unit is numbered: the machine's own serial ports stay out of the demo.
printf '[PortMap]\r\nAuto=No\r\nCOM1=%s\r\n[COMPort]\r\nCOM=1\r\nBaudRate=1\r\n' "$pty" \
    >"$demo/Kestrova.ini"
printf '[Options]\r\nVerify=1\r\n' >>"$demo/Kestrova.ini"
echo "Simulated unit on $pty (mapped to COM1)"
echo

if [ "$window" -eq 1 ]; then
    echo "Opening the Kestrova window; it programs the sample image now. Close it when done."
    "$bin/kestrova" "$PWD/$demo/Sample.bin" || true
    if grep -q "Status: Programming was completed successfully." "$demo/Kestrova.log" 2>/dev/null; then
        echo "Demo finished: the sample image was programmed (see the activity log, $demo/Kestrova.log)."
        exit 0
    fi
    echo "Demo failed: the activity log holds no successful programming." >&2
    exit 1
fi

status=0
"$bin/kestrova-flash" download "$demo/Sample.bin" --port COM1 --verify || status=$?
echo
if [ "$status" -eq 0 ]; then
    echo "Demo finished: the sample image was programmed and verified."
else
    echo "Demo failed: kestrova-flash ended with exit status $status." >&2
fi
exit "$status"
