#!/bin/sh
# Rebuilds the character-table files in resources/ from glibc's iconv and
# ICU (Debian package libicu-dev). The output is committed: run this only to
# change the tables on purpose, since collation weights are stored in the
# index keys of every database.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$tmp/chartables" "$here/chartables.cpp" \
  $(pkg-config --cflags --libs icu-i18n icu-uc)
"$tmp/chartables" "$root/resources"
