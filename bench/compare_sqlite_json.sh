#!/usr/bin/env bash
# The same 100,000 rows and five columns as bench_export.cpp, in a plain
# SQLite table, written as JSON by `sqlite3 -json`: documents/s and MB/s for
# comparison with the export engine's figures.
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
start=$(date +%s.%N)
bytes=$(sqlite3 -json "$db" "SELECT * FROM rows ORDER BY Number" | wc -c)
end=$(date +%s.%N)
awk -v r="$rows" -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN {
  t = e - s; printf "sqlite3 -json: %d rows, %d bytes in %.3f s: %.0f rows/s, %.2f MB/s\n", r, b, t, r / t, b / t / 1048576 }'
