#!/usr/bin/env bash
# The first import in a fresh host beside the later ones and beside the tidy
# command: for pages of 256 KiB, 1 MiB and 4 MiB (the generated page of
# import_rss.sh), HOSTS hosts (3) each on a new data directory answer one
# request with the administrator's credentials (their check is slow on
# purpose, once per password: "login ms"), then import the page over REST as
# a new document five times. Printed per size, in ms wall time: the first
# import (the best of the hosts' first ones, as tidy's is the best of three
# fresh runs: one sample on a busy machine is mostly the scheduler's wait),
# the best of the later ones, and "tidy -q -o /dev/null" on the page's HTML
# (best of 3), with first/tidy and later/tidy; the host's CPU time in ms (all
# its threads, from /proc/PID/task/*/schedstat) and minor page faults of that
# first import and of that later one, and the time the first one's threads
# waited for a CPU ("first wait"); then the growth exponent of each wall-time
# column.
#   bench/import_first.sh [BUILD]      (BUILD: build/; build it first)
# Installs the tidy command when missing (Debian package tidy; needs root or sudo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if ! command -v tidy >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends tidy
fi

work=$(mktemp -d)
host_pid=
stop_host() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  host_pid=
}
trap 'stop_host; rm -rf "$work"' EXIT

# The page of KiB kibibytes as a JSON document (Body as HTML) and as HTML.
page() {
  python3 "$root/bench/import_page.py" $(($1 << 10)) "$work/page.json" "$work/page.html"
}

. "$root/bench/host_lib.sh"
# The host's CPU time and time waiting for a CPU, in us, and its minor page
# faults so far.
host_usage() {
  local faults
  faults=$(awk '{ print $10 }' "/proc/$host_pid/stat")
  cat /proc/"$host_pid"/task/*/schedstat 2>/dev/null |
    awk -v f="$faults" '{ c += $1; w += $2 } END { printf "%d %d %d\n", c / 1e3, w / 1e3, f }'
}
# Milliseconds of one import of the page.
import_ms() {
  curl -sf -o /dev/null -w '%{time_total}\n' -u "admin:$password" -H "Content-Type: application/json" \
    --data-binary @"$work/page.json" "http://127.0.0.1:$port/richtext.nsf/api/tolvo/documents" |
    awk '{ printf "%.1f", $1 * 1000 }' || { echo "an import failed" >&2; exit 1; }
}
tidy_ms() {
  local best= start elapsed
  for _ in 1 2 3; do
    start=$(date +%s%N)
    tidy -q -o /dev/null "$work/page.html" 2>/dev/null || true  # exits 1 or 2 on warnings
    elapsed=$(( $(date +%s%N) - start ))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.1f", ns / 1e6 }'
}

hosts=${HOSTS:-3}
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1e3 }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
printf '%8s %9s %10s %10s %10s %11s %11s %10s %10s %11s %12s %12s\n' KiB "login ms" "first ms" "later ms" "tidy ms" \
  "first/tidy" "later/tidy" "first cpu" "later cpu" "first wait" "first faults" "later faults"
rows=()
for kib in 256 1024 4096; do
  page "$kib"
  first= later= login=
  for _ in $(seq "$hosts"); do
    rm -rf "$work/data"
    start_host
    t=$(curl -sf -o /dev/null -w '%{time_total}\n' -u "admin:$password" "http://127.0.0.1:$port/api/tolvo" |
      awk '{ printf "%.1f", $1 * 1000 }') || { echo "no answer" >&2; exit 1; }
    if less "$t" "$login"; then login=$t; fi
    read -r cpu0 wait0 faults0 < <(host_usage)
    t=$(import_ms)
    read -r cpu1 wait1 faults1 < <(host_usage)
    if less "$t" "$first"; then
      first=$t first_cpu=$((cpu1 - cpu0)) first_wait=$((wait1 - wait0)) first_faults=$((faults1 - faults0))
    fi
    for _ in 1 2 3 4; do
      read -r cpu0 wait0 faults0 < <(host_usage)
      t=$(import_ms)
      read -r cpu1 wait1 faults1 < <(host_usage)
      if less "$t" "$later"; then
        later=$t later_cpu=$((cpu1 - cpu0)) later_faults=$((faults1 - faults0))
      fi
    done
    stop_host
  done
  tidy=$(tidy_ms)
  printf '%8s %9s %10s %10s %10s %11s %11s %10s %10s %11s %12s %12s\n' "$kib" "$login" "$first" "$later" "$tidy" \
    "$(awk -v a="$first" -v b="$tidy" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$later" -v b="$tidy" 'BEGIN { printf "%.2f", a / b }')" \
    "$(ms "$first_cpu")" "$(ms "$later_cpu")" "$(ms "$first_wait")" "$first_faults" "$later_faults"
  rows+=("$kib $first $later $tidy")
done
# Growth exponent over the sizes (log-log slope between the smallest and largest).
printf '%s\n' "${rows[@]}" | awk '
  NR == 1 { s = $1; f = $2; l = $3; t = $4 }
  END { k = log($1 / s); printf "exponent: first %.2f, later %.2f, tidy %.2f\n", log($2 / f) / k, log($3 / l) / k, log($4 / t) / k }'
