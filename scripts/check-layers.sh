#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the library layering that src/CMakeLists.txt states.
#
#   check-layers.sh [ROOT]           checks the sources under ROOT (default: this repository)
#   check-layers.sh --binaries BIN.. fails when a program needs a Qt GUI library
#   check-layers.sh --self-test [GUI-BIN]
#                                    plants violations in a scratch tree and fails unless each
#                                    one is caught; with GUI-BIN, also that --binaries rejects it
#
# The source check fails when
#   - a file of a core library (KESTROVA_CORE_LIBRARIES), or the main.cpp of a command-line
#     program, includes a Qt Gui or Widgets header;
#   - a file of library X includes "Y/..." where Y does not come before X in the order
#     KESTROVA_CORE_LIBRARIES then KESTROVA_GUI_LIBRARIES (a library may include itself, so
#     a gui/ subfolder, listed after its folder, may include that folder);
#   - a source folder is in neither list.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# The Qt include folder, where the module folders QtGui and QtWidgets name every public header.
qt_include_dir() {
    if [ -n "${QT_INCLUDE_DIR:-}" ]; then
        echo "$QT_INCLUDE_DIR"
        return
    fi
    local dir
    for dir in /usr/include/*/qt6 /usr/include/qt6; do
        if [ -d "$dir/QtWidgets" ]; then
            echo "$dir"
            return
        fi
    done
    echo "check-layers: no Qt 6 include folder found (set QT_INCLUDE_DIR)" >&2
    exit 2
}

# The words of set(NAME ...) in a CMakeLists.txt, which may span lines.
cmake_list() {
    local file=$1 name=$2
    tr '\n' ' ' <"$file" | sed -n "s/.*set(${name}[[:space:]]\([^)]*\)).*/\1/p" | tr -s ' \t' '\n' |
        sed '/^$/d'
}

# The library (longest listed folder) a path below src/ belongs to, or nothing.
library_of() {
    local dir=$1 best="" lib
    for lib in "${order[@]}"; do
        if [ "$dir" = "$lib" ] || [ "${dir#"$lib"/}" != "$dir" ]; then
            [ ${#lib} -gt ${#best} ] && best=$lib
        fi
    done
    echo "$best"
}

position_of() {
    local i
    for i in "${!order[@]}"; do
        if [ "${order[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

is_gui_header() {
    local header=$1
    case "$header" in
    QtGui/* | QtWidgets/* | QtGui | QtWidgets | QtOpenGL* | QtPrintSupport*) return 0 ;;
    esac
    [ -e "$qtinc/QtGui/$header" ] || [ -e "$qtinc/QtWidgets/$header" ]
}

check_sources() {
    local root=$1
    local lists=$root/src/CMakeLists.txt
    qtinc=$(qt_include_dir)
    mapfile -t core < <(cmake_list "$lists" KESTROVA_CORE_LIBRARIES)
    mapfile -t gui < <(cmake_list "$lists" KESTROVA_GUI_LIBRARIES)
    if [ ${#core[@]} -eq 0 ] || [ ${#gui[@]} -eq 0 ]; then
        echo "check-layers: $lists states no KESTROVA_CORE_LIBRARIES/KESTROVA_GUI_LIBRARIES" >&2
        return 2
    fi
    order=("${core[@]}" "${gui[@]}")
    local failures=0 file rel dir lib libpos line header target tlib
    local -A is_core=()
    for lib in "${core[@]}"; do is_core[$lib]=1; done

    while IFS= read -r file; do
        rel=${file#"$root"/}
        case "$rel" in
        src/*)
            dir=$(dirname "${rel#src/}")
            lib=$(library_of "$dir")
            if [ -z "$lib" ]; then
                echo "$rel: folder $dir is not listed in src/CMakeLists.txt"
                failures=$((failures + 1))
                continue
            fi
            ;;
        *) lib="" ;; # a command-line program's main.cpp: core, but in no library
        esac
        libpos=$(position_of "$lib")
        while IFS= read -r line; do
            if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
                header=${BASH_REMATCH[1]}
                if { [ -z "$lib" ] || [ -n "${is_core[$lib]:-}" ]; } && is_gui_header "$header"; then
                    echo "$rel: a core file includes the GUI header <$header>"
                    failures=$((failures + 1))
                fi
            elif [ -n "$lib" ] &&
                [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
                header=${BASH_REMATCH[1]}
                [ "${header%/*}" = "$header" ] && continue # generated or local, no folder
                tlib=$(library_of "$(dirname "$header")")
                if [ -z "$tlib" ]; then
                    echo "$rel: includes \"$header\" from a folder that is no library"
                    failures=$((failures + 1))
                elif [ "$(position_of "$tlib")" -gt "$libpos" ]; then
                    echo "$rel: $lib includes \"$header\" of $tlib, which comes after it"
                    failures=$((failures + 1))
                fi
            fi
        done <"$file"
    done < <(find "$root/src" "$root/app/kestrova-flash" "$root/app/kestrova-unitsim" \
        \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | sort)

    if [ "$failures" -gt 0 ]; then
        echo "Layers: $failures violation(s)"
        return 1
    fi
    echo "Layers: OK"
}

check_binaries() {
    local failures=0 binary needed
    [ $# -gt 0 ] || {
        echo "check-layers: --binaries needs at least one program" >&2
        return 2
    }
    for binary in "$@"; do
        needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        if [ -z "$needed" ]; then
            echo "$binary: no dynamic section read"
            failures=$((failures + 1))
        elif grep -E '^libQt6(Gui|Widgets|OpenGL|OpenGLWidgets|PrintSupport)\.so' <<<"$needed"; then
            echo "$binary: needs a Qt GUI library (above)"
            failures=$((failures + 1))
        fi
    done
    [ "$failures" -eq 0 ] && echo "Binaries without Qt GUI: OK"
    [ "$failures" -eq 0 ]
}

# A small tree with one core and one GUI library each side, that passes.
make_tree() {
    local root=$1
    mkdir -p "$root/src/alpha/gui" "$root/src/beta" "$root/src/gamma" "$root/app/kestrova-flash"
    cat >"$root/src/CMakeLists.txt" <<'EOF'
set(KESTROVA_CORE_LIBRARIES alpha
    beta)
set(KESTROVA_GUI_LIBRARIES alpha/gui gamma)
EOF
    printf '#pragma once\n#include <QString>\n' >"$root/src/alpha/a.h"
    printf '#include "alpha/a.h"\n#include <QtCore/QObject>\n' >"$root/src/beta/b.cpp"
    printf '#include "alpha/a.h"\n#include "beta/b.h"\n#include <QWidget>\n' \
        >"$root/src/alpha/gui/w.cpp"
    printf '#include "alpha/gui/w.h"\n#include "kestrova_version.h"\n#include <QDialog>\n' \
        >"$root/src/gamma/g.cpp"
    printf '#include "beta/b.h"\n#include <QCoreApplication>\n' >"$root/app/kestrova-flash/main.cpp"
}

self_test() {
    local failures=0 name
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    make_tree "$scratch/clean"
    if ! "$here/check-layers.sh" "$scratch/clean" >"$scratch/clean.log"; then
        cat "$scratch/clean.log"
        echo "self-test: the clean tree was rejected"
        failures=$((failures + 1))
    fi
    # Each violation, planted alone in a fresh copy of the clean tree, must be caught.
    local -a cases=(
        "widget-in-core|src/beta/b.cpp|#include <QWidget>"
        "module-path-in-core|src/alpha/a.h|#include <QtWidgets/QMessageBox>"
        "gui-module-in-core|src/beta/b.cpp|#include <QtGui>"
        "qtgui-in-core|src/alpha/a.h|#include <QScreen>"
        "widget-in-cli|app/kestrova-flash/main.cpp|#include <QApplication>"
        "later-core-library|src/alpha/a.h|#include \"beta/b.h\""
        "gui-from-core|src/beta/b.cpp|#include \"alpha/gui/w.h\""
        "later-gui-library|src/alpha/gui/w.cpp|#include \"gamma/g.h\""
        "unknown-folder|src/beta/b.cpp|#include \"delta/d.h\""
        "unlisted-folder|src/delta/d.cpp|#include <QString>"
    )
    local entry file text
    for entry in "${cases[@]}"; do
        IFS='|' read -r name file text <<<"$entry"
        cp -r "$scratch/clean" "$scratch/$name"
        mkdir -p "$(dirname "$scratch/$name/$file")"
        printf '%s\n' "$text" >>"$scratch/$name/$file"
        if "$here/check-layers.sh" "$scratch/$name" >"$scratch/$name.log"; then
            echo "self-test: $name was not caught"
            failures=$((failures + 1))
        fi
    done
    if [ $# -gt 0 ] && check_binaries "$1" >/dev/null; then
        echo "self-test: $1 needs Qt GUI but --binaries accepted it"
        failures=$((failures + 1))
    fi
    [ "$failures" -eq 0 ] && echo "Layer check self-test: OK"
    [ "$failures" -eq 0 ]
}

case "${1:-}" in
--binaries)
    shift
    check_binaries "$@"
    ;;
--self-test)
    shift
    self_test "$@"
    ;;
*) check_sources "$(cd "${1:-$here/..}" && pwd)" ;;
esac
