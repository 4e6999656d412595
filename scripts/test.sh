#!/usr/bin/env bash
# Builds everything and runs every test twice: a plain build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer; a concurrent load under
# ThreadSanitizer; then a short run of each fuzz target. Every build treats a
# compiler warning as an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc)

# The compiler cache lives outside the clone, so earlier builds on this machine
# (in any clone) warm it; paths are taken relative to the clone's root.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

phase_start=$SECONDS
phase() {
  echo "== $1 (after $((SECONDS - phase_start)) s)"
}

phase "plain build"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTOLVO_WERROR=ON
phase "plain tests"
(cd build && ctest --output-on-failure -j "$jobs")

phase "sanitizer build"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVO_SANITIZE=ON -DTOLVO_WERROR=ON
phase "sanitizer tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs")

phase "thread sanitizer load"
bash scripts/tsan.sh

if command -v clang++ >/dev/null && [ -d fuzz ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  phase "fuzz build"
  targets=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
  CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTOLVO_FUZZ=ON -DTOLVO_TESTS=OFF \
    -DTOLVO_WERROR=ON -- --target $targets
  phase "fuzz smoke run"
  bash scripts/fuzz.sh build-fuzz 20
fi
phase "done"
