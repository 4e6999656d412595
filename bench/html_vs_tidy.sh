#!/usr/bin/env bash
# HTML parsing: the import's own tree and libtidy alone (bench_html_parse, one
# run), and the tidy command (Debian package tidy, "tidy -q -o /dev/null") on
# the same generated pages of 1 to 16 MiB, in MB/s.
#   bench/html_vs_tidy.sh   (builds build-bench/ in Release with the benchmarks)
# Installs the tidy command when missing (needs root or sudo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v tidy >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends tidy
fi

build=$root/build-bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BENCH=ON -DTOLVO_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target bench_html_parse >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_html_parse" --write-inputs="$work"
"$build/bench/bench_html_parse" --benchmark_min_time=1

echo
echo "tidy command (tidy -q -o /dev/null), best of 3:"
for mib in 1 2 4 8 16; do
  file=$work/html_$mib.html
  bytes=$(stat -c %s "$file")
  best=""
  for _ in 1 2 3; do
    start=$(date +%s%N)
    tidy -q -o /dev/null "$file" 2>/dev/null || true  # tidy exits 1 or 2 on warnings and errors
    elapsed=$(( $(date +%s%N) - start ))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v b="$bytes" -v ns="$best" -v m="$mib" 'BEGIN { printf "  %2d MiB: %8.1f MB/s\n", m, (b / 1e6) / (ns / 1e9) }'
done
