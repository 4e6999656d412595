#!/usr/bin/env bash
# A stock JSON-RPC 2.0 client (the pinned npm package jayson, installed by
# scripts/deps.sh) with its default headers and Basic credentials against
# tolvo-host on a new data directory: one call, a batch of three and a
# notification. Skipped (77) when the client or node is missing.
# stock_client.sh HOST_EXE FILTER_LIBRARY SAMPLES_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/jayson.env
. "$here/../../scripts/jayson.env"
if ! command -v node >/dev/null || [ ! -f "$JAYSON_MODULE" ]; then
  echo "stock client: node or $JAYSON_MODULE is missing (run scripts/deps.sh); skipped"
  exit 77
fi
host=$1 filter=$2 samples=$3
data=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
# Made before the host starts: the shell opens the redirection in the child,
# which a busy machine may not have run yet when the first look comes.
: >"$data/out.txt"
TOLVO_ADMIN_PASSWORD='stock client pw' "$host" --data "$data/dir" --port 0 --filter "$filter" \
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
  echo "stock client: tolvo-host did not start" >&2
  cat "$data/out.txt" >&2
  exit 1
fi
node "$here/stock_client.cjs" "$JAYSON_MODULE" "$port" Administrator 'stock client pw'
