#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build, as many at a time as there are cores:
#   fuzz.sh BUILD_DIR SECONDS [TARGET...]       every target (or those named)
#   fuzz.sh --keep BUILD_DIR SECONDS [TARGET...] the same, and the inputs that
#                                               reached new code are merged
#                                               into fuzz/corpus/<name> as seeds
# CI runs every target for 20 seconds. A nightly-length run (an hour each) of
# the targets nearest the network:
#   bash scripts/fuzz.sh --keep build-fuzz 3600 fuzz_request_framer fuzz_rest_body \
#     fuzz_jsonrpc fuzz_html_import fuzz_html_parse fuzz_mime_read fuzz_css
# then commit what it added under fuzz/corpus/<name>/ as seeds; an input that
# crashed is kept there only once the fault it showed is mended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
if [ "${1:-}" = "--keep" ]; then keep=1; shift; fi
dir=$root/${1:-build-fuzz}; secs=${2:-20}
shift $(($# < 2 ? $# : 2))
shopt -s nullglob

# The entropic schedule weighs every feature an input reaches; with a whole
# library instrumented that bookkeeping takes most of the time (eight to ten
# times fewer inputs a second), so the plain schedule is used. Naming each new
# function reached starts the symbolizer, which reads the whole library's
# line tables while the target waits: new functions are not named (a crash
# still is).
options=(-entropic=0 -rss_limit_mb=2048 -timeout=10 -print_funcs=0)

run_one() {
  local t=$1 name corpus work status=0
  name=$(basename "$t")
  corpus=$root/fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  "$t" "${options[@]}" -max_total_time="$secs" "$work" >"$work.log" 2>&1 || status=$?
  if ((status)); then
    echo "fuzzing $name failed:"; tail -50 "$work.log"
  else
    echo "fuzzed $name for ${secs}s: $(grep -o 'exec/s: [0-9]*' "$work.log" | tail -1)"
    if ((keep)); then
      mkdir -p "$corpus"
      "$t" "${options[@]}" -merge=1 "$corpus" "$work" >"$work.merge.log" 2>&1 ||
        { echo "merging the inputs of $name failed:"; tail -20 "$work.merge.log"; status=1; }
      rm -f "$work.merge.log"
    fi
  fi
  rm -rf "$work" "$work.log"
  return $status
}

targets=()
if (($#)); then
  for name in "$@"; do targets+=("$dir/fuzz/$name"); done
else
  targets=("$dir"/fuzz/fuzz_*)
fi

pids=()
failed=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || { [ $# -gt 0 ] && { echo "no fuzz target $t"; failed=1; }; continue; }
  run_one "$t" & pids+=($!)
  if ((${#pids[@]} >= $(nproc))); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
