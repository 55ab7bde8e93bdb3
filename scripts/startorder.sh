#!/usr/bin/env bash
# Writes cmake/startorder.txt: the functions of the program that a start
# runs (a one-shot start that creates its database and quits, and one that
# opens it), by their link names. A release build places them side by side (CMakeLists.txt),
# so that a start reads its code from a few pages of the program instead of
# from pages all over it. Run it on a release build after the start-up
# sequence changed much:
#   scripts/startorder.sh build/release/tarno
# Names the list holds that the program no longer has are passed over by
# the linker; functions missing from it are placed as usual.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/release/tarno}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
for run in create open; do
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$run" \
    "$program" --workdir "$work/data" --no-tcp --noemail --autoqsl NoSuchRoutine >/dev/null 2>&1 || true
done
# Callgrind names each object and function once, by number, and by number
# alone after that; the functions wanted are those whose cost lines stand
# under the program's own object.
awk -v prog="$program" '
  FNR == 1 { delete obs; delete fns; ours = 0 }
  /^ob=/ {
    n = $1; sub(/^ob=/, "", n); name = substr($0, length($1) + 2)
    if (name != "") obs[n] = name
    ours = (obs[n] == prog)
    next
  }
  /^cob=/ {
    n = $1; sub(/^cob=/, "", n); name = substr($0, length($1) + 2)
    if (name != "") obs[n] = name
    next
  }
  /^c?fn=/ {
    key = $1; kind = key; sub(/=.*/, "", kind); sub(/^c?fn=/, "", key)
    name = substr($0, length($1) + 2)
    if (name != "") fns[key] = name
    if (kind == "fn" && ours && fns[key] !~ /^0x|^\(/) print fns[key]
  }
' "$work/create" "$work/open" | LC_ALL=C sort -u > "$here/cmake/startorder.txt"
echo "$(wc -l < "$here/cmake/startorder.txt") functions in cmake/startorder.txt"
