#!/usr/bin/env bash
# JSON-RPC exchanges with tolvo-host on a new data directory, as a client
# meets them: a table of requests sent with Python's urllib (answers read
# strictly: duplicate keys refused), then a stock client (the pinned npm
# package jayson, default headers) for a Reader's refused batch and ids.
# Skipped (77) without python3.
# exchanges.sh HOST_EXE FILTER_LIBRARY SAMPLES_DIR ADMIN_EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=$1 filter=$2 samples=$3 admin=$4
command -v python3 >/dev/null || { echo "exchanges: python3 is missing; skipped"; exit 77; }
data=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
: >"$data/out.txt"
TOLVO_ADMIN_PASSWORD='exchanges pw' "$host" --data "$data/dir" --port 0 --filter "$filter" \
  --samples "$samples" >"$data/out.txt" 2>&1 &
pid=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's|^Listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$data/out.txt")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "exchanges: tolvo-host did not start" >&2
  cat "$data/out.txt" >&2
  exit 1
fi
# A Reader of the sample databases (their default access).
printf 'Leserin pw\n' | "$admin" --data "$data/dir" user-add "Rita Leserin" --short rita >/dev/null
# An Author of the rich-text samples who may not create documents.
printf 'Autor pw\n' | "$admin" --data "$data/dir" user-add "Arno Autor" --short arno >/dev/null
"$admin" --data "$data/dir" acl-set richtext.nsf "Arno Autor" author >/dev/null
# An agent whose formula fails when it runs.
echo '{"agents": [{"name": "Kaputt", "formula": "FIELD Quote := 1 / 0"}]}' |
  "$admin" --data "$data/dir" design richtext.nsf - >/dev/null
# The host stopped at the end: what a sanitizer build reports on its way out is read too.
stop_host() {
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  pid=
  if grep -qE 'AddressSanitizer|LeakSanitizer|runtime error' "$data/out.txt"; then
    echo "exchanges: the host reported a fault" >&2
    cat "$data/out.txt" >&2
    exit 1
  fi
}
python3 "$here/exchanges.py" "$port" "$admin" "$data/dir" "$filter"

# shellcheck source=scripts/jayson.env
. "$here/../../scripts/jayson.env"
if ! command -v node >/dev/null || [ ! -f "$JAYSON_MODULE" ]; then
  echo "exchanges: node or $JAYSON_MODULE is missing (run scripts/deps.sh); the stock client part skipped"
  stop_host
  exit 0
fi
unid=$("$admin" --data "$data/dir" list richtext.nsf | sed -n 's/^[0-9A-F]*  class 0001  \([0-9A-F]*\)  Subject=Sample: A long memo$/\1/p')
before=$("$admin" --data "$data/dir" dump richtext.nsf "$unid")
node "$here/exchanges.cjs" "$JAYSON_MODULE" "$port" "$unid"
after=$("$admin" --data "$data/dir" dump richtext.nsf "$unid")
if [ "$before" != "$after" ]; then
  echo "exchanges: the Reader's batch changed the memo" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
stop_host
