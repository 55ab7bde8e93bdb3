#!/bin/sh
# Rebuilds amain/records/m4iso3166.inc, the ISO 3166 two- to three-letter
# country codes, from ICU (Debian package libicu-dev). The output is
# committed: run this only to take up ICU's newer country list.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$tmp/iso3166" "$here/iso3166.cpp" $(pkg-config --cflags --libs icu-uc)
"$tmp/iso3166" "$root/amain/records/m4iso3166.inc"
