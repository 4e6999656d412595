#!/usr/bin/env bash
# Resident memory of the web server around large imports: the host on a new
# data directory, its RSS idle (after one small import), after each of
# IMPORTS imports of an 8 MiB page (paragraphs, headings, lists, tables and
# links, text beyond ASCII) posted over REST as new documents, and again
# after a pause; the last line gives "after" against "before".
#   bench/import_rss.sh [BUILD]        (IMPORTS=20 MIB=8 to change; BUILD: build/)
# Uses the host and the filter of BUILD as they are (build them first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
imports=${IMPORTS:-20}
mib=${MIB:-8}
work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
page() {
  python3 "$root/bench/import_page.py" $(($1 << 20)) /dev/stdout
}
page "$mib" >"$work/big.json"
page 0 >"$work/small.json"

. "$root/bench/host_lib.sh"
start_host
post() {
  curl -sf -o /dev/null -u "admin:$password" -H "Content-Type: application/json" \
    --data-binary @"$1" "http://127.0.0.1:$port/richtext.nsf/api/tolvo/documents" || { echo "an import failed" >&2; exit 1; }
}
rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$host_pid/status"; }
post "$work/small.json"
before=$(rss)
printf '%-12s %8s\n' "" "RSS MB"
printf '%-12s %8s\n' before "$before"
for ((i = 1; i <= imports; i++)); do
  post "$work/big.json"
  printf '%-12s %8s\n' "import $i" "$(rss)"
done
sleep 2
after=$(rss)
printf '%-12s %8s\n' after "$after"
awk -v a="$after" -v b="$before" 'BEGIN { printf "after / before: %.2f\n", a / b }'
