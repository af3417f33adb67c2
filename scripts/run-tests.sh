#!/usr/bin/env bash
# Builds and runs every test: the suite in a release build, the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZAPSWEEP_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ZAPSWEEP_FAULT_EVERY_OPERATION=1 ctest --output-on-failure -j"$jobs")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZAPSWEEP_SANITIZE=ON -DZAPSWEEP_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

if [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ]; then
  ./scripts/run-fuzz.sh
fi
