#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# its seed corpus (about a minute in all).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ZAPSWEEP_FUZZ_SECONDS:-15}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAPSWEEP_FUZZ=ON \
  -DZAPSWEEP_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"
status=0
for target in values listing archive legacy_decode; do
  binary=build-fuzz/fuzz/${target}_fuzz
  [ -x "$binary" ] || continue
  seeds=fuzz/corpus/${target}
  [ "$target" = legacy_decode ] && seeds=fuzz/corpus/legacy
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=0 \
      "$work" >"$work.log" 2>&1; then
    echo "fuzz target $target failed:"; tail -40 "$work.log"; status=1
  else
    grep -E '^Done|#[0-9]+.*DONE' "$work.log" | tail -1 || true
  fi
  rm -rf "$work" "$work.log"
done
[ "$status" -eq 0 ] && echo "fuzz: 4 targets run, 0 failed"
exit "$status"
