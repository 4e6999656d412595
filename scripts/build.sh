#!/usr/bin/env bash
# Configures and builds one build tree: build.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=$(nproc)
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null 2>&1 || cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
cmake --build "$root/$dir" -j "$jobs"
