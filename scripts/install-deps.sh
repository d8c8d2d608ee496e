#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building, testing and the demo need, if any is missing:
# git for the formatting check, rsvg-convert for the icon sizes, and the validators of the
# installed layout (desktop-file-validate, appstreamcli, man, bash-completion), dbus for
# the private session bus of the desktop notification tests, and for the production record:
# Qt's SQLite and PostgreSQL drivers, libsystemd's sd_notify, a PostgreSQL server that the
# tests start as a scratch cluster of their own, and promtool (in prometheus) to check the
# metrics file.
set -euo pipefail
packages=(qt6-base-dev qt6-serialport-dev zlib1g-dev cmake ninja-build g++ clang-format
          clang libclang-rt-14-dev xvfb xauth xdotool imagemagick desktop-file-utils
          shared-mime-info xdg-utils xdg-user-dirs binutils git librsvg2-bin appstream man-db
          bash-completion ser2net dbus libqt6sql6-sqlite libqt6sql6-psql libsystemd-dev
          postgresql prometheus)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
