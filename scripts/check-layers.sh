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
# and, where the tree has tests/CMakeLists.txt, when
#   - a file of a core test library (KESTROVA_CORE_TEST_LIBRARIES there, such as the fixtures)
#     includes a Qt Gui or Widgets header, or a header of a GUI library (the product's or a
#     test library's);
#   - a file of test library X includes "Y/..." where Y is neither a product library nor a
#     test library that comes before X in the order KESTROVA_CORE_TEST_LIBRARIES then
#     KESTROVA_GUI_TEST_LIBRARIES;
#   - a source of a test not marked GUI in its kestrova_add_test(), or a header of its folder
#     that the source includes, includes a Qt Gui or Widgets header or a header of a GUI
#     library.
# That those tests also link no Qt GUI library is checked on their binaries (--binaries, run
# by the layers_test_binaries test).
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
    longest_of "$1" "${order[@]}"
}

# The longest of the folders after DIR that DIR is or lies in, or nothing.
longest_of() {
    local dir=$1 best="" lib
    shift
    for lib in "$@"; do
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

    if [ -f "$root/tests/CMakeLists.txt" ]; then
        check_tests "$root" || return $?
    fi

    if [ "$failures" -gt 0 ]; then
        echo "Layers: $failures violation(s)"
        return 1
    fi
    echo "Layers: OK"
}

# The includes of one file of the tests. tpos: the position of the file's test library in
# torder, -1 for a source of a test; core: 1 when only core libraries may be included. Counts
# each violation in the caller's `failures`.
check_test_file() {
    local file=$1 tpos=$2 core=$3 rel=${1#"$root"/} line header dir tlib plib
    while IFS= read -r line; do
        if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            header=${BASH_REMATCH[1]}
            if [ "$core" = 1 ] && is_gui_header "$header"; then
                if [ "$tpos" -ge 0 ]; then
                    echo "$rel: a core file includes the GUI header <$header>"
                else
                    echo "$rel: a test not marked GUI includes the GUI header <$header>"
                fi
                failures=$((failures + 1))
            fi
        elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            header=${BASH_REMATCH[1]}
            [ "${header%/*}" = "$header" ] && continue # in the file's own folder, or generated
            dir=${header%/*}
            if [ -z "${test_library_of[$dir]+set}" ]; then
                test_library_of[$dir]=$(longest_of "$dir" "${torder[@]}")
                product_library_of[$dir]=$(library_of "$dir")
            fi
            tlib=${test_library_of[$dir]}
            plib=${product_library_of[$dir]}
            if [ -n "$tlib" ]; then
                if [ "$tpos" -ge 0 ] && [ "${test_position[$tlib]}" -gt "$tpos" ]; then
                    echo "$rel: ${torder[$tpos]} includes \"$header\" of $tlib, which comes after it"
                    failures=$((failures + 1))
                    continue
                fi
                [ -n "${is_core_test[$tlib]:-}" ] && continue
            elif [ -z "$plib" ]; then
                echo "$rel: includes \"$header\" from a folder that is no library"
                failures=$((failures + 1))
                continue
            elif [ -n "${is_core[$plib]:-}" ]; then
                continue
            fi
            [ "$core" = 1 ] || continue
            if [ "$tpos" -ge 0 ]; then
                echo "$rel: core ${torder[$tpos]} includes \"$header\" of the GUI library ${tlib:-$plib}"
            else
                echo "$rel: a test not marked GUI includes \"$header\" of the GUI library ${tlib:-$plib}"
            fi
            failures=$((failures + 1))
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
}

# The calls of kestrova_add_test() in a CMakeLists.txt, one a line, without the function's
# name and parentheses: "tst_x GUI SOURCES tst_x.cpp rig.h LIBS ...".
test_calls() {
    sed 's/#.*//' "$1" | tr '\n' ' ' | grep -o 'kestrova_add_test([^)]*)' |
        sed 's/^kestrova_add_test(//; s/)$//' || true
}

# The test libraries and the tests not marked GUI, below ROOT/tests.
check_tests() {
    local root=$1 lists=$1/tests/CMakeLists.txt lib i core
    local -a tcore tgui torder
    mapfile -t tcore < <(cmake_list "$lists" KESTROVA_CORE_TEST_LIBRARIES)
    mapfile -t tgui < <(cmake_list "$lists" KESTROVA_GUI_TEST_LIBRARIES)
    if [ ${#tcore[@]} -eq 0 ] || [ ${#tgui[@]} -eq 0 ]; then
        echo "check-layers: $lists states no KESTROVA_CORE_TEST_LIBRARIES/KESTROVA_GUI_TEST_LIBRARIES" >&2
        return 2
    fi
    torder=("${tcore[@]}" "${tgui[@]}")
    local -A is_core_test=() test_position=() test_library_of=() product_library_of=()
    for lib in "${tcore[@]}"; do is_core_test[$lib]=1; done
    for i in "${!torder[@]}"; do test_position[${torder[$i]}]=$i; done

    # The files of each test library: those in its folder (a subfolder is a library or a test
    # of its own).
    local file
    for i in "${!torder[@]}"; do
        lib=${torder[$i]}
        core=0
        [ -n "${is_core_test[$lib]:-}" ] && core=1
        while IFS= read -r file; do
            check_test_file "$file" "$i" "$core"
        done < <(find "$root/tests/$lib" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) \
            2>/dev/null | sort)
    done

    # The sources of each test not marked GUI, and the headers of its folder they include.
    local lists_file folder call word gui collecting header
    local -a words sources
    local -A seen=() # files already checked: a helper of several tests is reported once
    while IFS= read -r lists_file; do
        folder=$(dirname "$lists_file")
        while IFS= read -r call; do
            read -r -a words <<<"$call"
            gui=0 collecting=0 sources=()
            for word in "${words[@]:1}"; do
                case "$word" in
                GUI) gui=1 ;;
                SOURCES) collecting=1 ;;
                LIBS | TIMEOUT) collecting=0 ;;
                *) [ "$collecting" = 1 ] && [ -f "$folder/$word" ] && sources+=("$folder/$word") ;;
                esac
            done
            [ "$gui" = 1 ] && continue
            i=0
            while [ "$i" -lt ${#sources[@]} ]; do
                file=${sources[$i]}
                i=$((i + 1))
                [ -n "${seen[$file]:-}" ] && continue
                seen[$file]=1
                check_test_file "$file" -1 1
                while IFS= read -r header; do
                    [ -f "${file%/*}/$header" ] && sources+=("${file%/*}/$header")
                done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)".*/\1/p' "$file")
            done
        done < <(test_calls "$lists_file")
    done < <(find "$root/tests" -name CMakeLists.txt -type f | sort)
    return 0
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
    # Test libraries: two core ones and a GUI one; a test not marked GUI, with a helper of its
    # folder, and a GUI test.
    mkdir -p "$root/tests/fixtures" "$root/tests/support/gui" "$root/tests/beta"
    cat >"$root/tests/CMakeLists.txt" <<'EOF'
set(KESTROVA_CORE_TEST_LIBRARIES fixtures
    support)
set(KESTROVA_GUI_TEST_LIBRARIES support/gui)
EOF
    cat >"$root/tests/beta/CMakeLists.txt" <<'EOF'
kestrova_add_test(tst_b SOURCES tst_b.cpp
    LIBS beta) # a core test
kestrova_add_test(tst_w GUI SOURCES tst_w.cpp LIBS gamma)
EOF
    printf '#pragma once\n#include "alpha/a.h"\n#include <QTcpServer>\n' >"$root/tests/fixtures/f.h"
    printf '#include "fixtures/f.h"\n#include "beta/b.h"\n' >"$root/tests/support/s.cpp"
    printf '#include "support/s.h"\n#include "alpha/gui/w.h"\n#include <QMessageBox>\n' \
        >"$root/tests/support/gui/d.cpp"
    printf '#include "rig.h"\n#include "fixtures/f.h"\n#include "support/s.h"\n#include <QTest>\n' \
        >"$root/tests/beta/tst_b.cpp"
    printf '#pragma once\n#include "beta/b.h"\n' >"$root/tests/beta/rig.h"
    printf '#include "support/gui/d.h"\n#include "gamma/g.h"\n#include <QWidget>\n' \
        >"$root/tests/beta/tst_w.cpp"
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
        "widget-in-fixtures|tests/fixtures/f.h|#include <QWidget>"
        "gui-library-in-fixtures|tests/fixtures/f.h|#include \"alpha/gui/w.h\""
        "later-test-library|tests/fixtures/f.h|#include \"support/s.h\""
        "gui-test-library-in-core|tests/support/s.cpp|#include \"support/gui/d.h\""
        "unknown-folder-in-test-library|tests/support/s.cpp|#include \"delta/d.h\""
        "gui-in-core-test|tests/beta/tst_b.cpp|#include <QMainWindow>"
        "gui-in-core-test-helper|tests/beta/rig.h|#include <QPainter>"
        "gui-library-in-core-test|tests/beta/tst_b.cpp|#include \"gamma/g.h\""
        "gui-test-library-in-core-test|tests/beta/tst_b.cpp|#include \"support/gui/d.h\""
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
