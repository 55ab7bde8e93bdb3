#!/usr/bin/env bash
# Builds the fuzz targets of the XML, JSON and MIME/HTTP-header readers, the
# record unpackers, the journal's entry reader, QOB object loading, the
# QSL lexer and expression compiler, the wire message reader, the framing
# of received bytes, the server's request reception, the line command
# protocol, the reader of found servers' TXT records, the text, area,
# codec, JSON and XML built-ins, the text-backup import, the record
# identifier parsers, the web server's request intake, the XML API's
# edit arguments, the header parsers, the record-list rows request, the
# activity panel's rows, window data and note bodies, the
# SMTP client's replies, attachment files and the file-transfer requests,
# the record-list row reply read into a row cache, the data-list walk and
# the picture table walk, the sync receivers, the sync starts and
# initial-file requests, the report-object stream replay, style
# records, the planner views' buffers, the exchange's manager stream,
# the call item on the wire, report-generator definitions (the checker
# and a run step), a clone's reader of journal entries, the file-transfer
# messages of remote backups, the pictures of PDF output and stored print
# records, the handset link's lines, line-command sessions on a database,
# the start-up tools' packed-frame files and object files, the journal's
# replay at a database's open, and a web-client
# process's registration, database files as the program opens and
# reads them, the web server's intake of a connection's requests, and the
# phone's measure of a SIP datagram's display names, with clang
# (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and lets
# libFuzzer search from each seed corpus in fuzz/corpus/<name> for a number
# of inputs. Exits non-zero when a target fails to build, crashes, leaks,
# overruns, times out or runs out of memory; the failing input is left in
# build/fuzz as crash-*, leak-*, timeout-* or oom-*.
# The search is random (and some targets draw session ids from the
# system's random source), so it is not part of ./test.sh: the tests build
# the same targets with the program's compiler and replay fixed inputs
# (fuzz/replay.cpp, ctest -L fuzz; under the sanitizers in ./test.sh asan).
# Run this after changing a reader, and add what it finds to the corpus.
#   fuzz/run.sh                       20,000 inputs a target
#   FUZZ_RUNS=1000000 fuzz/run.sh     a longer run
#   fuzz/run.sh --build-only          builds the targets and runs nothing
#   FUZZ_OPT=-O0 fuzz/run.sh          builds without optimisation (quicker
#                                     to build, slower to run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${FUZZ_RUNS:-20000}
opt=${FUZZ_OPT:--O1}
dir=$root/build/fuzz
start=$SECONDS
cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNO_FUZZ_OPT="$opt" >/dev/null
cmake --build "$dir"
echo "fuzz: build $((SECONDS - start))s"
[ "${1:-}" = "--build-only" ] && exit 0
start=$SECONDS
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in xml json mime record_unpack journal qob qsl_eval wire frame reception opentcp txt text textbackup recid http_request rfc822 rest_args rowrequest smtp_reply attach http_reply panelrows vcard rlreply datalist push tablelayout picturetable sync import_tags repobj preflight syncinit planner ami_stream callitem qob_walk qsldiff macro repgen_def vijournal ft image nt7000 bi_request printrecord handset_line opentcp_records decrypt_file symbol_info webclient_register dbfile http_intake journal_replay sip_guard; do
  # New inputs go to a scratch folder: the seed corpus is only read.
  mkdir -p "$scratch/$name"
  log=$dir/$name.log
  # A database file's seeds are whole files of many sectors.
  max_len=8192
  [ "$name" = dbfile ] && max_len=327680
  # A journal file's seeds hold many entries.
  [ "$name" = journal_replay ] && max_len=65536
  if ! (cd "$dir" && ./"${name}_fuzz" -runs="$runs" -seed=1 -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 \
        "$scratch/$name" "$root/fuzz/corpus/$name") >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name FAILED (log: $log)" >&2
    exit 1
  fi
  echo "fuzz: $name: $(grep -E '^Done' "$log" || true)"
done
echo "fuzz: all targets passed ($((SECONDS - start))s)"
