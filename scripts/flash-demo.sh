#!/usr/bin/env bash
# The main job, end to end: builds the two programs it needs, starts the simulated unit on a
# pseudo-terminal, maps it to COM1 and programs a sample image into it, then verifies the
# programming by reading the unit back. Runs headless; prints what the program prints.
# A real unit: see "Using a real unit" in the README.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
log=$(mktemp "${TMPDIR:-/tmp}/kestrova-demo-build.XXXXXX")
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" \
        --target kestrova-flash kestrova-unitsim; } >"$log" 2>&1; then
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
"$bin/kestrova-unitsim" --print-path >"$demo/unitsim.out" 2>"$demo/unitsim.err" &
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
printf '[PortMap]\r\nAuto=No\r\nCOM1=%s\r\n' "$pty" >"$demo/Kestrova.ini"
echo "Simulated unit on $pty (mapped to COM1)"
echo

status=0
"$bin/kestrova-flash" download "$demo/Sample.bin" --port COM1 --verify || status=$?
echo
if [ "$status" -eq 0 ]; then
    echo "Demo finished: the sample image was programmed and verified."
else
    echo "Demo failed: kestrova-flash ended with exit status $status." >&2
fi
exit "$status"
