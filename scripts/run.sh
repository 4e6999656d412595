#!/usr/bin/env bash
# Builds what is missing and starts the web server with the filter:
#   run.sh [--data DIR] [--port N] [more tolvo-host options]
# Defaults: data directory ./data (or $VADAV_DATA), port 8080, build tree <repo>/build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${TOLVO_BUILD:-build}
data=${VADAV_DATA:-./data}
port=8080
args=()
while (($#)); do
  case $1 in
    --data) data=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

# Always build: it is incremental, and a stale filter would serve old code.
bash "$root/scripts/deps.sh"
if ! bash "$root/scripts/build.sh" "${TOLVO_BUILD:-build}" -DCMAKE_BUILD_TYPE=Release; then
  # Something else (a test, say) did not build: the server needs only these.
  echo "Full build failed; building the server and the filter only." >&2
  cmake --build "$build" --target tolvo-host tolvo-req tolvo-admin korbanetolvo
fi

cat <<INFO
Starting Korbane Tolvo on port $port (data directory $data); it prints its URL below.
Log in as Administrator: the password is printed below on the first start of a new
data directory (or is the one given in TOLVO_ADMIN_PASSWORD then). Stop with Ctrl-C.
INFO
exec "$build/host/tolvo-host" --data "$data" --port "$port" ${args[@]+"${args[@]}"}
