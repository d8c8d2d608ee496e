#!/usr/bin/env bash
# The main job, end to end: builds Kestrova, starts the simulated unit on a pseudo-terminal,
# maps it to COM1 and programs a sample image into it, then verifies it by reading it back.
# A real unit: see "Using a real unit" in the README.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
bin=build/release/bin
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
export KESTROVA_HOME="$PWD/$demo"

"$bin/kestrova-unitsim" --write-sample "$demo/Sample.bin"
"$bin/kestrova-unitsim" --print-path > "$demo/unitsim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ -s "$demo/unitsim.out" ] && break
    sleep 0.1
done
pty=$(head -n 1 "$demo/unitsim.out")
printf '[PortMap]\r\nAuto=No\r\nCOM1=%s\r\n[COMPort]\r\nCOM=1\r\nBaudRate=1\r\n' "$pty" > "$demo/Kestrova.ini"
echo "Simulated unit on $pty (mapped to COM1)"

"$bin/kestrova-flash" download "$demo/Sample.bin" --port COM1 --baud 115200 --verify
