#!/usr/bin/env bash
# The answers of one build, one file each, for comparing two builds byte for
# byte: every rich-text sample memo of richtext.nsf as HTML, XHTML, JSON and
# XML, and pages imported through REST (two real pages and a generated one of
# about 96 KiB in the benches' imported shape, with a small table every third
# part; tolvo-req takes the body as one argument) read back
# in the same four formats. Each answer is the raw response of tolvo-req with
# its Date header, the date in its comment, the times of the imported pages
# and their UNIDs masked.
#   bench/answers.sh BUILD OUT [TEMPLATE]
# BUILD is a build tree (tolvo-req, tolvo-admin, the filter), OUT a new folder
# for the answers. TEMPLATE is a data directory made once by the first run
# (by that build's host) and copied for each run, so that every build answers
# for the same documents; by default a folder under the temporary directory.
#   bash bench/answers.sh /tmp/before/build /tmp/a-before /tmp/answers-data
#   bash bench/answers.sh build /tmp/a-after /tmp/answers-data
#   diff -r /tmp/a-before /tmp/a-after && echo same
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
template=${3:-${TMPDIR:-/tmp}/tolvo-answers-data}
filter=$(find "$build/src" -maxdepth 1 -name 'libkorbanetolvo.so' | head -1)
[ -n "$filter" ] || { echo "no filter library in $build/src" >&2; exit 1; }

if [ ! -d "$template" ]; then
  # A first start of the host writes the samples; the password is kept beside them.
  password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  log=$(mktemp)
  TOLVO_ADMIN_PASSWORD=$password "$build/host/tolvo-host" --data "$template" --port "$port" --filter "$filter" \
    >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do grep -q "Listening on" "$log" && break; sleep 0.1; done
  kill "$pid"; wait "$pid" 2>/dev/null || true
  grep -q "Listening on" "$log" || { cat "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
  printf '%s\n' "$password" >"$template.password"
fi
password=$(cat "$template.password")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$template" "$work/data"
mkdir -p "$out"
req() { "$build/host/tolvo-req" --data "$work/data" --filter "$filter" -u "admin:$password" "$@" 2>/dev/null; }
mask() {
  sed -E -e 's/^Date: .*/Date: -/' -e 's/"@(created|modified)":"[^"]*"/"@\1":"-"/g' \
    -e 's/(Korbane Tolvo [0-9.]+), [0-9]+\/[0-9]+\/[0-9]+/\1, -/g' ${1:+-e "s/$1/-unid-/g"}
}

memos=$("$build/tools/tolvo-admin" --data "$work/data" list richtext.nsf | awk '/class 0001/ { print $4 }')
[ -n "$memos" ] || { echo "no sample memos" >&2; exit 1; }
formats="html xhtml json xml"
for unid in $memos; do
  for f in $formats; do
    req GET "/richtext.nsf/api/tolvo/documents/$unid/rtitems/Body?format=$f" | mask >"$out/memo-$unid.$f"
  done
done

python3 - "$work/imported.html" <<'PY'
import sys
# The benches' imported shape (bench_imported.h), about 96 KiB.
def part(n):
    k = str(n)
    align = "center" if n % 5 == 0 else "right" if n % 7 == 0 else "justify"
    style = f"margin-left:{(n * 7) % 360}px;text-indent:{(n % 4) * 12}px;margin-top:{(n % 3) * 4}px;text-align:{align}"
    out = (f'<h3>Section {k}</h3>\n<p style="{style}">Paragraph {k} with <b>bold</b>, <i>italic</i> and '
           f'<span style="color:#336699">coloured</span> text &amp; a <a href="http://example.com/{k}">link</a>.</p>\n'
           '<p>A plain paragraph of ordinary running text between the styled ones, Grüße € 東京, long enough to '
           f'wrap on a screen.</p>\n<p style="{style}">Another styled paragraph, caf&eacute; cr&egrave;me.</p>\n'
           '<ul><li>first item</li><li>second item<ol><li>nested step</li><li>next step</li></ol></li></ul>\n')
    if n % 3 == 0:
        out += (f'<table border="1"><tr><td>Name {k}</td><td>Value</td><td>Note</td></tr>'
                f'<tr><td>a</td><td>{k}</td><td>text in a cell</td></tr></table>\n')
    return out
page = "<html><head><meta charset=\"utf-8\"><title>Imported</title></head><body>\n"
n = 0
while len(page) < 96 * 1024:
    page += part(n)
    n += 1
page += "</body></html>\n"
open(sys.argv[1], "w", encoding="utf-8").write(page)
PY
for page in "$root/tests/filter/pages/tutorial.html" "$root/tests/filter/pages/transport.html" "$work/imported.html"; do
  name=$(basename "$page" .html)
  python3 - "$page" >"$work/post.json" <<'PY'
import json, sys
print(json.dumps({"Form": "Memo", "Subject": "Imported page",
                  "Body": {"type": "html", "content": open(sys.argv[1], encoding="utf-8").read()}},
                 ensure_ascii=False))
PY
  posted=$(req -d "$(cat "$work/post.json")" POST /richtext.nsf/api/tolvo/documents)
  unid=$(printf '%s' "$posted" | grep -i '^Location:' | grep -oE '[0-9A-Fa-f]{32}' | head -1)
  [ -n "$unid" ] || { echo "the page $name was not imported" >&2; printf '%s\n' "$posted" | head -20 >&2; exit 1; }
  for f in $formats; do
    req GET "/richtext.nsf/api/tolvo/documents/$unid/rtitems/Body?format=$f" | mask "$unid" >"$out/page-$name.$f"
  done
done
echo "$(ls "$out" | wc -l) answers in $out"
