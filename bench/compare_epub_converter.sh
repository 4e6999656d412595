#!/usr/bin/env bash
# Sets a common converter (pandoc) beside bench_epub on the same pages, in
# one run: bench_epub makes its EPUB 3 book of 1,000 documents of 16 KB and
# keeps it; the book's 1,000 XHTML pages are written to a temporary folder
# and pandoc turns them into one EPUB book, timed. Prints both rates and
# their ratio. (The HTML archive's own pages are not used: documents
# without a form give empty archive pages.) pandoc is installed from the
# distribution's packages when absent; when that fails it says so.
# usage: bench/compare_epub_converter.sh [BUILD_DIR]   (a build with -DTOLVO_BENCH=ON)
set -euo pipefail
build=${1:-build-bench}
bench=$build/bench/bench_epub
[ -x "$bench" ] || { echo "compare_epub_converter: $bench not built (configure with -DTOLVO_BENCH=ON)"; exit 1; }
if ! command -v pandoc >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  if ! $sudo apt-get install -y -qq pandoc >/dev/null 2>&1 || ! command -v pandoc >/dev/null; then
    echo "compare_epub_converter: pandoc could not be installed (apt-get install pandoc); nothing compared"
    exit 0
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
BENCH_EPUB_PAGES=$work "$bench" --benchmark_filter='CollectionAs' \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json
mkdir "$work/pages"
python3 -c '
import re, sys, zipfile
book = zipfile.ZipFile(sys.argv[1])
for name in book.namelist():
    if re.fullmatch(r"EPUB/xhtml/[0-9A-F]{32}\.xhtml", name):
        open(sys.argv[2] + "/" + name.rsplit("/", 1)[1], "wb").write(book.read(name))
' "$work/book.epub" "$work/pages"
mapfile -t files < <(ls "$work"/pages/*.xhtml | sort)
[ "${#files[@]}" -gt 0 ] || { echo "compare_epub_converter: the book held no pages"; exit 1; }
start=$(date +%s.%N)
pandoc -f html -t epub3 -o "$work/pandoc.epub" "${files[@]}"
end=$(date +%s.%N)
python3 -c '
import json, os, sys
report, pages, start, end, book = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
ours = {b["name"]: b for b in json.load(open(report))["benchmarks"]}["CollectionAsEPub/iterations:3/real_time"]
theirs = pages / (end - start)
print("bench_epub EPUB 3 book: %.1f documents/s (%.2f MB book)" % (ours["items_per_second"], ours["book_MB"]))
print("pandoc, the book'"'"'s %d pages to one EPUB: %.2f s, %.1f documents/s (%.2f MB book)"
      % (pages, end - start, theirs, os.path.getsize(book) / 1e6))
print("ratio bench_epub / pandoc: %.1f" % (ours["items_per_second"] / theirs))
' "$work/bench.json" "${#files[@]}" "$start" "$end" "$work/pandoc.epub"
