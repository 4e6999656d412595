#!/usr/bin/env bash
# Resident memory of the web server over many mixed requests: the host on a new
# data directory, wrk sending a round of requests (static file, discovery, views
# lists anonymous and with Basic, a view as CSV, the long sample memo as HTML and
# its rich-text items, a database, a JSON-RPC call, a page that is not there, an
# imported page read back, and every POST_EVERY rounds a page imported as a new
# document and deleted again) in steps of STEP requests, and the
# host's RSS printed idle, after each step and after the run (a pause once the
# client stopped), with its change from the first step. Answers are counted by the client (each wrk thread writes its count to
# a file now and then), so neither the host's log lines nor its rotation
# count; at the end, the answers by status.
#   bench/rss.sh             (REQUESTS=1000000 STEP=100000 THREADS=2 CONNECTIONS=16 to change)
# Installs wrk when missing (a Debian package; needs root or sudo) and builds the
# host and the filter (Release) in build/; BUILD=DIR runs those of DIR as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
requests=${REQUESTS:-1000000}
step=${STEP:-100000}
threads=${THREADS:-2}
connections=${CONNECTIONS:-16}

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends wrk
fi
if [ -z "${BUILD:-}" ]; then
  bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release -- -j3 --target tolvo-host korbanetolvo tolvo-admin >/dev/null
fi
build=$(cd "${BUILD:-$root/build}" && pwd)

work=$(mktemp -d)
host_pid=
wrk_pid=
cleanup() {
  [ -n "$wrk_pid" ] && kill "$wrk_pid" 2>/dev/null || true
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
-- Each thread counts its answers by status and writes its total to its own
-- file every 500 answers; the totals by status come at the end.
local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end
answered = 0
statuses = ""
local counts = {}
function response(status, headers, body)
  answered = answered + 1
  counts[status] = (counts[status] or 0) + 1
  if answered % 500 == 0 then
    local parts = {}
    for s, n in pairs(counts) do table.insert(parts, s .. ":" .. n) end
    statuses = table.concat(parts, " ")
    local f = io.open("$work/answers-" .. id, "w")
    f:write(answered, "\n")
    f:close()
  end
  local location = headers["Location"]
  if status == 201 and location then created = location:gsub("^https?://[^/]+", "") end
end
function done(summary, latency, requests)
  for _, thread in ipairs(threads) do io.write("thread ", thread:get("id"), ": ", thread:get("statuses"), "\n") end
end
LUA

rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$host_pid/status"; }
# Requests answered so far, as the client's threads counted them.
answered() { cat "$work"/answers-* 2>/dev/null | awk '{ n += $1 } END { print n + 0 }' || true; }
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
kill -INT "$wrk_pid" 2>/dev/null || true
wait "$wrk_pid" 2>/dev/null || true
wrk_pid=
sleep 2
now=$(rss)
printf '%10s %10s %9s%%\n' after "$now" "$(awk -v a="$now" -v b="$first" 'BEGIN { printf "%+.1f", (a - b) * 100 / b }')"
# By status, as each client thread counted them up to its last file (within
# 500 of its total).
printf 'answers by status:\n'
grep '^thread ' "$work/wrk.out" || true
