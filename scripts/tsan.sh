#!/usr/bin/env bash
# Builds the platform, the filter and the host under ThreadSanitizer and runs
# a short concurrent load against a fresh data directory: anonymous and
# signed-in reads, the design lists in each format, rich-text item lists,
# files of the html folder (answered by the front door itself), DELETEs and
# two large documents posted, starting with a burst of first requests. Fails
# on any report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=build-tsan
flags="-fsanitize=thread -O1 -g1"
bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=None -DTOLVO_TESTS=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" \
  -- --target tolvo-host korbanetolvo tolvo-admin

data=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
password=tsan-load-password
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 log_path=$data/tsan-report second_deadlock_stack=1"
TOLVO_ADMIN_PASSWORD=$password "$dir/host/tolvo-host" --data "$data" --port 0 \
  --filter "$dir/src/libkorbanetolvo.so" --threads 8 >"$data/host.out" 2>"$data/host.err" &
host_pid=$!
for _ in $(seq 300); do
  grep -q 'Listening on' "$data/host.out" 2>/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$data/host.err"; exit 1; }
  sleep 0.1
done
base=$(grep -o 'http://[^/]*' "$data/host.out" | head -1)
[ -n "$base" ] || { echo "the host did not start"; cat "$data/host.err"; exit 1; }
# The first start laid out the samples; vadav.ini is read again when it changes.
printf '\nKorbaneDSAPIAllowAnonymous=1\nKorbaneDebug=1\n' >>"$data/vadav.ini"

# One request per line: METHOD PATH [user:password] (no blank at the end: xargs
# would join the next line); answers' status codes on stdout.
run() {
  xargs -P 8 -L 1 sh -c 'curl -s -o /dev/null -w "%{http_code}\n" -X "$0" ${2:+-u "$2"} "'"$base"'$1"'
}
signed="admin:$password"
unids=$("$dir/tools/tolvo-admin" --data "$data" list demo.nsf | awk '/Form=Contact/ {print $4}')
# Two large documents posted while the reads run: each commit leaves the
# log long enough that the store's checkpointer folds it into the file.
python3 bench/import_page.py $((1536 << 10)) "$data/page.json" "$data/page.html"
for _ in 1 2; do
  curl -s -o /dev/null -w "%{http_code}\n" -u "$signed" -H "Content-Type: application/json" \
    --data-binary @"$data/page.json" "$base/richtext.nsf/api/tolvo/documents"
done >"$data/posted" &
posting=$!
{
  for i in $(seq 16); do echo "GET /demo.nsf/api/tolvo/views"; echo "GET /index.html"; done
} | run >"$data/codes"
{
  for round in 1 2 3; do
    for user in "" " $signed"; do
      echo "GET /api/tolvo$user"
      echo "GET /$user"
      echo "GET /index.html$user"
      echo "GET /demo.nsf/api/tolvo$user"
      for list in folders views forms pages subforms; do
        for format in json xml csv; do echo "GET /demo.nsf/api/tolvo/$list?format=$format$user"; done
      done
      for unid in $unids; do echo "GET /demo.nsf/api/tolvo/documents/$unid/rtitems$user"; done
    done
    for unid in $unids; do echo "DELETE /demo.nsf/api/tolvo/documents/$unid $signed"; done
  done
} | run >>"$data/codes"
wait "$posting"
cat "$data/posted" >>"$data/codes"
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=

echo "ThreadSanitizer load: $(wc -l <"$data/codes") requests; answers by status:" \
  "$(sort "$data/codes" | uniq -c | tr -s ' \n' ' ')"
if ls "$data"/tsan-report* >/dev/null 2>&1; then
  cat "$data"/tsan-report*
  echo "ThreadSanitizer reported the above"
  exit 1
fi
