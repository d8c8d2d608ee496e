#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package kestrova_<version>_<arch>.deb (and its debug-symbol package).
# Installs what the package build needs if anything is missing (the packaging tools and the
# Build-Depends of debian/control), builds in a copy of the source tree, checks the result
# with lintian (errors fail the build) and prints the folder that holds the package:
# build/deb, or the folder given as the only argument.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
out=${1:-$source/build/deb}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
missing=()
for p in dpkg-dev build-essential debhelper lintian; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=no
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    $sudo apt-get update -qq
    updated=yes
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi
if ! dpkg-checkbuilddeps 2>/dev/null; then
    echo "Installing the package's build dependencies"
    [ "$updated" = yes ] || $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends \
        "$source" >/dev/null
fi

# dpkg-buildpackage writes its results beside the source folder: build in a copy whose parent
# is a scratch folder, without the developer's build folders.
version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/kestrova-${version%-*}"
mkdir "$tree"
tar -C "$source" --exclude=./build --exclude='./build-*' --exclude=./.git --exclude=./.cache -cf - . | tar -C "$tree" -xf -
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
(cd "$tree" && dpkg-buildpackage -us -uc -b)

mkdir -p "$out"
rm -f "$out"/kestrova_* "$out"/kestrova-dbgsym_*
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
mv "$work"/*.ddeb "$out"/ 2>/dev/null || true

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$out/kestrova_${version}_${arch}.deb"
echo "lintian:"
lintian --display-info --fail-on error "$deb"
echo
echo "The package is in $out:"
ls -1 "$out"
echo
echo "Install it with: sudo apt install $deb"
