#!/usr/bin/env bash
# The same 100,000 rows and five columns as bench_export.cpp, in a plain
# SQLite table, written as JSON by `sqlite3 -json`: rows/s and MB/s, then
# bench_export's documents/s in the same run (when build/bench/bench_export is
# built, -DTOLVO_BENCH=ON; ROWS must stay 100000 for it) and the ratios, by
# wall time and by CPU time.
#   bench/compare_sqlite_json.sh     (ROWS=100000 to change)
set -euo pipefail
rows=${ROWS:-100000}
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (Debian package sqlite3)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-sqlite-XXXXXX")
trap 'rm -rf "$dir"' EXIT
db="$dir/rows.db"
sqlite3 "$db" <<SQL
CREATE TABLE rows(Number TEXT, Name TEXT, City TEXT, Amount TEXT, Note TEXT);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $rows)
INSERT INTO rows SELECT printf('%06d', i), 'Ann "the" Tester', 'Zürich',
  printf('%d.%02d', i % 1000, i % 100), 'line one' || char(10) || 'line two </script>' FROM n;
SQL
# Wall time, and sqlite3's own CPU time (user + system; the pipeline's with
# wc when /usr/bin/time is missing): the steadier figure on a shared machine.
# Three runs, each figure their median (the CPU time is counted in steps of
# 10 ms, a twentieth of a run).
TIMEFORMAT='%R %U %S'
: >"$dir/runs"
for _ in 1 2 3; do
  if [ -x /usr/bin/time ]; then
    { time /usr/bin/time -f '%U %S' -o "$dir/cpu" sqlite3 -json "$db" "SELECT * FROM rows ORDER BY Number" |
        wc -c >"$dir/bytes"; } 2>"$dir/time"
    read -r wall _ _ <"$dir/time"
    read -r user sys <"$dir/cpu"
  else
    { time sqlite3 -json "$db" "SELECT * FROM rows ORDER BY Number" | wc -c >"$dir/bytes"; } 2>"$dir/time"
    read -r wall user sys <"$dir/time"
  fi
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')" >>"$dir/runs"
done
wall=$(cut -d' ' -f1 "$dir/runs" | sort -n | sed -n 2p)
cpu=$(cut -d' ' -f2 "$dir/runs" | sort -n | sed -n 2p)
bytes=$(cat "$dir/bytes")
sqlite_rate=$(awk -v r="$rows" -v t="$wall" 'BEGIN { printf "%.0f", r / t }')
sqlite_cpu_rate=$(awk -v r="$rows" -v t="$cpu" 'BEGIN { printf "%.0f", r / t }')
awk -v r="$rows" -v b="$bytes" -v t="$wall" -v c="$cpu" 'BEGIN {
  printf "sqlite3 -json: %d rows, %d bytes in %.3f s (%.3f s CPU; medians of three runs): %.0f rows/s, %.2f MB/s\n", r, b, t, c, r / t, b / t / 1048576 }'
bench=$(cd "$(dirname "$0")/.." && pwd)/build/bench/bench_export
if [ -x "$bench" ] && [ "$rows" -eq 100000 ]; then
  # Wall and CPU time per export, as sqlite3's figures are.
  read -r rate cpu_rate < <("$bench" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
print("%.0f %.0f" % (100000 / (b["real_time"] * scale), 100000 / (b["cpu_time"] * scale)))')
  awk -v a="$rate" -v s="$sqlite_rate" -v ac="$cpu_rate" -v sc="$sqlite_cpu_rate" 'BEGIN {
    printf "bench_export: %d documents/s (wall), %d (CPU); sqlite3 -json is %.2fx as fast by wall time, %.2fx by CPU time\n",
      a, ac, s / a, sc / ac }'
fi
