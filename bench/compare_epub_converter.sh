#!/usr/bin/env bash
# Sets a common converter (pandoc) beside bench_epub on the same pages: the
# bench's HTML archive of 1,000 documents of 16 KB is kept and pandoc turns
# those pages into one EPUB book, timed. Without pandoc it says so and stops.
# usage: bench/compare_epub_converter.sh [BUILD_DIR]   (a build with -DTOLVO_BENCH=ON)
set -euo pipefail
build=${1:-build-bench}
if ! command -v pandoc >/dev/null; then
  echo "compare_epub_converter: pandoc is not installed (Debian package pandoc); nothing compared"
  exit 0
fi
bench=$build/bench/bench_epub
[ -x "$bench" ] || { echo "compare_epub_converter: $bench not built (configure with -DTOLVO_BENCH=ON)"; exit 1; }
pages=$(mktemp -d)
trap 'rm -rf "$pages"' EXIT
BENCH_EPUB_PAGES=$pages "$bench" --benchmark_filter='CollectionAs'
mapfile -t files < <(ls "$pages"/pages0/*.html | sort)
start=$(date +%s.%N)
pandoc -f html -t epub3 -o "$pages/pandoc.epub" "${files[@]}"
end=$(date +%s.%N)
awk -v n="${#files[@]}" -v s="$start" -v e="$end" \
  'BEGIN { printf "pandoc: %d pages to one EPUB in %.2f s, %.1f documents/s\n", n, e - s, n / (e - s) }'
