#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts tarno.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tarno
# The data folder (the last --workdir, else the program's own): one without
# scripts gets the starter application at its first start; a folder with
# scripts of its own keeps them as they are.
data=build/release/Korvelheim.qdf
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = --workdir ]; then data=${args[i + 1]}; fi
done
if [ ! -e "$data/qslcust" ] && [ ! -e "$data/qsl" ]; then
  mkdir -p "$data"
  cp -R qsl/app/. "$data/"
fi
exec build/release/tarno "$@"
