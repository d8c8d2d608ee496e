#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the layout `cmake --install` lays down, without building a package: installs a build
# folder (default build/ci) under /usr in a temporary folder, then validates the desktop
# entry, the AppStream metadata, the MIME package, the manual pages and the bash completion.
# Any error or warning of a validator fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
root=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
# Nothing here may touch the real home, settings or desktop databases.
mkdir -p "$root/home" "$root/data" "$root/config" "$root/app"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export KESTROVA_HOME="$root/app"
failed=0
fail() {
    echo "check-install: $*" >&2
    failed=1
}

DESTDIR="$root/dest" cmake --install "$build" --prefix /usr >/dev/null
usr="$root/dest/usr"
share="$usr/share"

expected=(
    bin/kestrova bin/kestrova-flash bin/kestrova-unitsim
    share/applications/kestrova.desktop
    share/mime/packages/kestrova.xml
    share/metainfo/org.kestrova.kestrova.metainfo.xml
    share/icons/hicolor/scalable/apps/kestrova.svg
    share/man/man1/kestrova.1 share/man/man1/kestrova-flash.1 share/man/man1/kestrova-unitsim.1
    share/bash-completion/completions/kestrova-flash
    share/kestrova/Kestrova.hlp
    share/doc/kestrova/examples/kestrova-station.service
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/kestrova.png")
done
for file in "${expected[@]}"; do
    [ -f "$usr/$file" ] || fail "not installed: /usr/$file"
done

# The desktop entry: desktop-file-validate prints hints, warnings and errors; any is a failure.
if ! out=$(desktop-file-validate "$share/applications/kestrova.desktop" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate: $out"
fi

# AppStream: the metainfo file on its own, then the tree (the desktop entry it launches).
for check in "validate --no-net $share/metainfo/org.kestrova.kestrova.metainfo.xml" \
             "validate-tree --no-net $root/dest"; do
    # shellcheck disable=SC2086  # the check is a command line
    if ! out=$(appstreamcli $check 2>&1) || grep -q '^[EW]:' <<<"$out"; then
        fail "appstreamcli $check: $out"
    fi
done

# The MIME package compiles into a database that knows the type.
cp -r "$share/mime" "$root/mime"
if ! out=$(XDG_DATA_DIRS="$root" update-mime-database "$root/mime" 2>&1) || [ -n "$out" ]; then
    fail "update-mime-database: $out"
fi
[ -f "$root/mime/application/x-kestrova-image.xml" ] ||
    fail "the MIME database does not know application/x-kestrova-image"

# The manual pages render at the usual widths without a warning, and have a whatis line.
for page in "$share"/man/man1/*.1; do
    for width in 80 65; do
        if ! out=$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
            [ -n "$out" ]; then
            fail "man --warnings (width $width) $(basename "$page"): $out"
        fi
    done
    lexgrog "$page" >/dev/null || fail "lexgrog finds no NAME line in $(basename "$page")"
done

# The example service runs the installed command line's station, output to the journal.
service="$share/doc/kestrova/examples/kestrova-station.service"
if [ -f "$service" ]; then
    grep -q '^ExecStart=/usr/bin/kestrova-flash station ' "$service" ||
        fail "kestrova-station.service: no ExecStart running /usr/bin/kestrova-flash station"
    grep -q '^StandardOutput=journal$' "$service" ||
        fail "kestrova-station.service: the output does not go to the journal"
    if command -v systemd-analyze >/dev/null; then
        # Checked against the installed tree: the command it runs is there.
        sed "s|/usr/bin/|$usr/bin/|" "$service" >"$root/kestrova-station.service"
        if ! out=$(systemd-analyze verify "$root/kestrova-station.service" 2>&1) || [ -n "$out" ]; then
            fail "systemd-analyze verify kestrova-station.service: $out"
        fi
    fi
fi

# The installed programs run.
version=$("$usr/bin/kestrova-flash" --version) || fail "kestrova-flash --version failed"
[[ $version == "kestrova-flash "* ]] || fail "kestrova-flash --version printed: $version"

# The completion: the commands, the --chip sizes and the COM numbers that "ports" lists.
completion_out=$(
    printf '[PortMap]\nAuto=No\nCOM2=/dev/null\nCOM5=/dev/null\n' >"$KESTROVA_HOME/Kestrova.ini"
    export PATH="$usr/bin:$PATH"
    bash --norc --noprofile -c '
        . /usr/share/bash-completion/bash_completion
        . "$1"
        complete_line() {
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
            COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            COMPREPLY=()
            _kestrova_flash kestrova-flash "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[*]}"
        }
        complete_line kestrova-flash ""
        complete_line kestrova-flash upload out.bin --chip ""
        complete_line kestrova-flash download in.bin --port ""
        complete_line kestrova-flash download in.bin --v
        complete_line kestrova-flash station in.bin --port ""
        complete_line kestrova-flash station in.bin --c
        complete_line kestrova-flash records --outcome ""
    ' bash "$share/bash-completion/completions/kestrova-flash" 2>&1
) || true
expected_completion=$'download upload station ports info compare records --help --version\n1 2 4 8\nCOM2 COM5\n--verify\nCOM2 COM5\n--count\nsucceeded failed canceled'
[ "$completion_out" == "$expected_completion" ] ||
    fail "bash completion gave:"$'\n'"$completion_out"$'\n'"expected:"$'\n'"$expected_completion"

if [ "$failed" -ne 0 ]; then
    echo "check-install: FAILED" >&2
    exit 1
fi
echo "check-install: the installed layout is complete and valid"
