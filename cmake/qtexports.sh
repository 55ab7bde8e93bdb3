#!/bin/sh
# The core's symbols the desktop shell module uses, for the program that
# loads it (run by the build after the module and the core's libraries).
# The module's files call the core directly; the program must contain
# those symbols (a linker script of EXTERN lines pulls each one's object
# from the core's libraries where the program itself would not need it)
# and export them (a dynamic list), so that the module binds to the
# program's own copies when it loads: its undefined symbols, and the data
# it defines weakly beside the core (inline variables, static locals of
# inline functions), which must be the program's one copy.
#
# Usage: qtexports.sh NM MODULE LDSCRIPT DYNLIST CORE-LIBRARY...
set -e
nm=$1 module=$2 ldscript=$3 dynlist=$4
shift 4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$nm" -D --format=posix "$module" | awk '$2 == "U" || $2 == "V" || $2 == "u" {print $1}' | sort -u >"$tmp/wanted"
"$nm" --defined-only --format=posix "$@" 2>/dev/null | awk 'NF >= 2 && $2 ~ /^[TDBRVWuG]$/ {print $1}' | sort -u >"$tmp/defined"
comm -12 "$tmp/wanted" "$tmp/defined" >"$tmp/both"
{
  echo "/* The core's symbols the desktop shell module uses (cmake/qtexports.sh). */"
  sed 's/.*/EXTERN("&")/' "$tmp/both"
} >"$tmp/ld"
{
  echo "{"
  sed 's/.*/  "&";/' "$tmp/both"
  echo "};"
} >"$tmp/dyn"
# Written only when changed, so that the program is not linked again for
# nothing.
cmp -s "$tmp/ld" "$ldscript" 2>/dev/null || cp "$tmp/ld" "$ldscript"
cmp -s "$tmp/dyn" "$dynlist" 2>/dev/null || cp "$tmp/dyn" "$dynlist"
