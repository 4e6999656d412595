#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds each, as many at a
# time as there are cores: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/${1:-build-fuzz}; secs=${2:-20}
shopt -s nullglob

run_one() {
  local t=$1 name corpus work status=0
  name=$(basename "$t")
  corpus=$root/fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  "$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 "$work" >"$work.log" 2>&1 || status=$?
  if ((status)); then
    echo "fuzzing $name failed:"; tail -50 "$work.log"
  else
    echo "fuzzed $name for ${secs}s"
  fi
  rm -rf "$work" "$work.log"
  return $status
}

pids=()
failed=0
for t in "$dir"/fuzz/fuzz_*; do
  [ -x "$t" ] || continue
  run_one "$t" & pids+=($!)
  if ((${#pids[@]} >= $(nproc))); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
