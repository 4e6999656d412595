#!/usr/bin/env bash
# Builds everything and runs every test twice: a plain build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer; a concurrent load under
# ThreadSanitizer; then a short run of each fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc)

echo "== plain build"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVO_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs")

echo "== thread sanitizer load" && bash scripts/tsan.sh

if command -v clang++ >/dev/null && [ -d fuzz ] && ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz smoke run"
  targets=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
  CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTOLVO_FUZZ=ON -DTOLVO_TESTS=OFF \
    -- --target $targets
  bash scripts/fuzz.sh build-fuzz 20
fi
