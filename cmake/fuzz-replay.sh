#!/bin/sh
# Replays every input of a fuzz target's committed corpus once through its libFuzzer program:
# the fuzz build's test. No mutation, no seed and no time limit decide what runs, so the same
# commit runs the same inputs and gets the same verdict.
#   fuzz-replay.sh PROGRAM CORPUS_DIR
set -eu
program=$1
corpus=$2
list=$(mktemp)
log=$(mktemp)
trap 'rm -f "$list" "$log"' EXIT
find "$corpus" -type f -print0 | sort -z >"$list"
count=$(tr -cd '\0' <"$list" | wc -c)
if [ "$count" -eq 0 ]; then
  echo "fuzz-replay: no inputs in $corpus" >&2
  exit 1
fi
# libFuzzer runs each file named on its command line once, in the order given.
if ! xargs -0 "$program" -timeout=120 -rss_limit_mb=2048 <"$list" >"$log" 2>&1; then
  cat "$log"
  echo "fuzz-replay: $(basename "$program") failed on its corpus (last input above)" >&2
  exit 1
fi
if grep -q "running nothing" "$log"; then
  grep -m1 "running nothing" "$log"
  exit 0
fi
echo "fuzz-replay: $(basename "$program"): $count inputs, all passed"
