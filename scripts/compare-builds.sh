#!/usr/bin/env bash
# Runs two zapsweep binaries over copies of the same boards with the clock
# fixed, and compares what they leave: every file of the drive (archives, run
# log, work area, label) and the exit status, byte for byte, after a first
# run and after a second one over what the first left. For checking that
# a change of the code leaves the behaviour as it was.
#   scripts/compare-builds.sh OLD_BINARY NEW_BINARY [ARCHIVES]
# The boards: the demo board, and a corpus of ARCHIVES archives (default 300)
# made by the benchmark's corpus maker (needs a build with -DZAPSWEEP_BENCH=ON
# in build-bench; it is made when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
count=${3:-300}
work=$(mktemp -d /tmp/zapsweep-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
export ZAPSWEEP_FIXED_TIME=946684800 TZ=UTC

cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" --target zapsweep-demo >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZAPSWEEP_BENCH=ON -DZAPSWEEP_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_make_corpus >/dev/null

build/demo/zapsweep-demo make "$work/demo" >/dev/null
build-bench/bench/bench_make_corpus "$work/corpus" "$count" >/dev/null

status=0
for board in demo corpus; do
  # A first run, then a second over what the first left.
  for pass in first second; do
    for side in old new; do
      # Both run at one path, so that what they print is comparable too.
      rm -rf "$work/run"
      if [ "$pass" = first ]; then rm -rf "$work/$side"; cp -a "$work/$board" "$work/run"; else mv "$work/$side" "$work/run"; fi
      binary=$old
      [ "$side" = new ] && binary=$new
      rc=0
      ZAPSWEEP_DRIVE="$work/run" "$binary" </dev/null >"$work/$side.out" 2>"$work/$side.err" || rc=$?
      echo "$rc" >"$work/$side.rc"
      mv "$work/run" "$work/$side"
    done
    # The clean record names archives by inode: it is the newer build's own.
    if diff -r -x zapclean.rec "$work/old" "$work/new" >/dev/null && cmp -s "$work/old.rc" "$work/new.rc" &&
       cmp -s "$work/old.err" "$work/new.err"; then
      echo "$board, $pass run: the same (exit status $(cat "$work/new.rc"))"
    else
      echo "$board, $pass run: DIFFERENT"
      diff -r -x zapclean.rec "$work/old" "$work/new" | head -20 || true
      diff "$work/old.err" "$work/new.err" | head -10 || true
      status=1
    fi
  done
done
exit $status
