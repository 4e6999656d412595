#!/usr/bin/env bash
# Resident memory of the web server over many mixed requests: the host on a new
# data directory, wrk sending a round of requests (static file, discovery, views
# lists anonymous and with Basic, a view as CSV, the long sample memo as HTML and
# its rich-text items, a database, a JSON-RPC call, a page that is not there, an
# imported page read back, and every POST_EVERY rounds a page imported as a new
# document and deleted again) in steps of STEP requests, and the
# host's RSS printed idle and after each step, with its change from the first
# step.
#   bench/rss.sh             (REQUESTS=500000 STEP=100000 THREADS=2 CONNECTIONS=16 to change)
# Installs wrk when missing (a Debian package; needs root or sudo) and builds the
# host and the filter (Release) in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
requests=${REQUESTS:-500000}
step=${STEP:-100000}
threads=${THREADS:-2}
connections=${CONNECTIONS:-16}

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends wrk
fi
bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release -- -j3 --target tolvo-host korbanetolvo tolvo-admin >/dev/null

work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/bench/host_lib.sh"
start_host
auth="Basic $(printf 'admin:%s' "$password" | base64)"

# The long sample memo, and an imported page (tests/filter/pages) as a document.
memo=$("$root/build/tools/tolvo-admin" --data "$work/data" list richtext.nsf | awk '/class 0001/ && /A long memo/ { print $4; exit }')
[ -n "$memo" ] || { echo "no sample memo" >&2; exit 1; }
python3 - "$root/tests/filter/pages/tutorial.html" >"$work/page.json" <<'PY'
import json, sys
print(json.dumps({"Form": "Memo", "Subject": "Imported page", "Body": {"type": "html", "content": open(sys.argv[1], encoding="utf-8").read()}}))
PY
curl -sf -o /dev/null -D "$work/posted.txt" -H "Authorization: $auth" -H "Content-Type: application/json" \
  --data-binary @"$work/page.json" "$host/richtext.nsf/api/tolvo/documents" || { echo "the page was not imported" >&2; exit 1; }
page=$(grep -i '^Location:' "$work/posted.txt" | grep -oE '[0-9A-Fa-f]{32}' | head -1)
[ -n "$page" ] || { echo "no UNID for the imported page" >&2; exit 1; }

# wrk goes round the list on every connection until it is stopped.
python3 - "$root/tests/filter/pages/inflate.html" >"$work/post.json" <<'PY'
import json, sys
print(json.dumps({"Form": "Memo", "Subject": "Posted page", "Body": {"type": "html", "content": open(sys.argv[1], encoding="utf-8").read()}}))
PY
post=$(cat "$work/post.json")
cat >"$work/mixed.lua" <<LUA
local auth = "$auth"
local list = {
  {"GET", "/index.html", nil, nil},
  {"GET", "/api/tolvo", auth, nil},
  {"GET", "/demo.nsf/api/tolvo/views", nil, nil},
  {"GET", "/demo.nsf/api/tolvo/views", auth, nil},
  {"GET", "/demo.nsf/api/tolvo/views?format=csv", auth, nil},
  {"GET", "/richtext.nsf/api/tolvo/documents/$memo/rtitems/Body?format=html", auth, nil},
  {"GET", "/richtext.nsf/api/tolvo/documents/$memo/rtitems", auth, nil},
  {"GET", "/richtext.nsf/api/tolvo/documents/$page/rtitems/Body?format=html", auth, nil},
  {"GET", "/demo.nsf/api/tolvo", auth, nil},
  {"POST", "/richtext.nsf/api/tolvo/rpc", auth, '{"jsonrpc":"2.0","method":"db.getTitle","id":1}'},
  {"GET", "/no-such-file.html", nil, nil},
}
-- Every ROUNDS-th round also imports a page as a new document, and the
-- next request deletes it, so that the databases keep their size.
local posted = [==[$post]==]
local rounds = ${POST_EVERY:-5}
local round = 0
local created = nil
function request()
  local headers = {}
  if created then
    local url = created
    created = nil
    headers["Authorization"] = auth
    return wrk.format("DELETE", url, headers, nil)
  end
  at = (at or math.random(#list) - 1) % #list + 1
  if at == 1 then round = round + 1 end
  if at == 1 and rounds > 0 and round % rounds == 0 then
    headers["Authorization"] = auth
    headers["Content-Type"] = "application/json"
    return wrk.format("POST", "/richtext.nsf/api/tolvo/documents", headers, posted)
  end
  local r = list[at]
  if r[3] then headers["Authorization"] = r[3] end
  if r[4] then headers["Content-Type"] = "application/json" end
  return wrk.format(r[1], r[2], headers, r[4])
end
function response(status, headers, body)
  local location = headers["Location"]
  if status == 201 and location then created = location:gsub("^https?://[^/]+", "") end
end
LUA

rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$host_pid/status"; }
# Requests answered so far, by the access lines of the host's log.
answered() { grep -c ' HTTP: ' "$work/data/log.txt" || true; }
printf '%10s %10s %10s\n' requests "RSS MB" "vs first"
printf '%10s %10s\n' idle "$(rss)"
first=
base=$(answered)
wrk -t "$threads" -c "$connections" -d 100000s -s "$work/mixed.lua" "$host" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
for ((next = step; next <= requests; next += step)); do
  while (($(answered) - base < next)); do
    kill -0 "$wrk_pid" 2>/dev/null || { echo "wrk ended early" >&2; exit 1; }
    sleep 0.2
  done
  now=$(rss)
  [ -n "$first" ] || first=$now
  printf '%10s %10s %9s%%\n' "$next" "$now" "$(awk -v a="$now" -v b="$first" 'BEGIN { printf "%+.1f", (a - b) * 100 / b }')"
done
kill "$wrk_pid" 2>/dev/null || true
wait "$wrk_pid" 2>/dev/null || true
printf 'answers: %s\n' "$(awk '/ HTTP: /{ for (i = 1; i <= NF; i++) if ($i ~ /HTTP\/1\.[01]"$/) n[$(i + 1)]++ } END { for (s in n) printf "%s:%d ", s, n[s] }' "$work/data/log.txt")"
