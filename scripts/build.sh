#!/usr/bin/env bash
# Configures and builds one build tree: build.sh DIR [cmake options...] [-- build options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
configure=()
while (($#)) && [ "$1" != "--" ]; do configure+=("$1"); shift; done
(($#)) && shift
jobs=$(nproc)
cmake -S "$root" -B "$root/$dir" -G Ninja "${configure[@]}" >/dev/null 2>&1 || cmake -S "$root" -B "$root/$dir" -G Ninja "${configure[@]}"
cmake --build "$root/$dir" -j "$jobs" "$@"
