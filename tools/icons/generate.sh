#!/bin/sh
# Draws the starter application's toolbar pictures into resources/icons/
# from the DejaVu Sans font (Debian package fonts-dejavu-core) with Qt 6
# (qt6-base-dev). The output is committed: run this only to change the
# pictures.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
font=${DEJAVU_SANS:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -fPIC -o "$tmp/icons" "$here/icons.cpp" $(pkg-config --cflags --libs Qt6Gui)
mkdir -p "$root/resources/icons"
QT_QPA_PLATFORM=offscreen "$tmp/icons" "$font" "$root/resources/icons"
