#!/usr/bin/env bash
# Times a whole ZAPSWEEP run over a corpus of archives against what a shell
# script would do with Info-ZIP on copies of the same corpus:
#   round trip  unzip into a folder, delete the advertisements, zip -r -z again
#   in place    zip -d of the advertisements' names, then zip -z for the comment
#   extraction  unzip -qq alone
# and against the floor under any cleaner that keeps its archives safe: each
# archive written once more beside itself and flushed to disk before it takes
# the old name (bench_flush_floor), the same without flushing (the floor under
# any program that rewrites the archives at all), and the same with the file
# traffic of a whole run's steps before it (every member written at its size,
# the run's dozen scratch files, the journal flushed; nothing read, tested or
# decompressed): the floor under any program that keeps those steps. Prints
# medians, ratios and peak memory; then the time per archive as the corpus
# grows. Two more jobs: "second" is a zapsweep run over the board its first run
# has cleaned (nothing is left to change), and with ZAPSWEEP_BENCH_BASELINE set
# to another zapsweep binary (an earlier build), "baseline" times that binary
# on the same corpus in the same run. ZAPSWEEP_BENCH_GROWTH="" skips the growth
# step. Last, the system calls an archive of a first and a second run, counted
# by strace. Not part of the tests.
#   bench/whole_run/run.sh [ARCHIVES] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000}
repeats=${2:-3}
growth=${ZAPSWEEP_BENCH_GROWTH-"100 1000 5000"}
baseline=${ZAPSWEEP_BENCH_BASELINE:-}
work=${ZAPSWEEP_BENCH_DIR:-/tmp/zapsweep-bench}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZAPSWEEP_BENCH=ON -DZAPSWEEP_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zapsweep bench_make_corpus bench_flush_floor >/dev/null
zapsweep=$PWD/build-bench/zapsweep

# seconds and peak KB of one command, appended to the named file
measure() {
  local out=$1; shift
  /usr/bin/time -f "%e %M" -a -o "$out" "$@" >/dev/null 2>&1 || true
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

round_trip() {
  local dir=$1 banner=$2 manifest=$3
  while read -r archive ads; do
    local tmp=$dir/.rt
    rm -rf "$tmp"; mkdir "$tmp"
    unzip -qq "$dir/$archive" -d "$tmp"
    for ad in $ads; do rm -f "$tmp/$ad"; done
    rm -f "$dir/$archive"
    (cd "$tmp" && zip -qr -z "$dir/$archive" . < "$banner")
  done < "$manifest"
  rm -rf "$dir/.rt"
}

in_place() {
  local dir=$1 banner=$2 manifest=$3
  while read -r archive ads; do
    [ -n "$ads" ] && zip -qd "$dir/$archive" $ads
    zip -qz "$dir/$archive" < "$banner"
  done < "$manifest"
}

extract_only() {
  local dir=$1 manifest=$2
  mkdir -p "$dir/.x"
  while read -r archive ads; do
    unzip -qq -o "$dir/$archive" -d "$dir/.x/$archive"
  done < "$manifest"
}

export -f round_trip in_place extract_only

corpus() {  # corpus N -> master directory
  local n=$1 master=$work/master-$1
  if [ ! -f "$master/ads.txt" ]; then
    rm -rf "$master"
    build-bench/bench/bench_make_corpus "$master" "$n"
  fi
  echo "$master"
}

fresh_copy() {  # fresh_copy MASTER -> a work drive copy
  local copy=$work/run
  rm -rf "$copy"
  cp -r "$1" "$copy"
  sync
  echo "$copy"
}

# Warns when a job did not do its work, so that no figure comes from a job
# that failed: the archives still test whole, and an extraction left a folder
# per archive.
check() {  # check NAME DIRECTORY N
  local name=$1 files=$2/FILES n=$3 a
  for a in "$files/A00000.ZIP" "$files/$(printf 'A%05d.ZIP' $((n - 1)))"; do
    unzip -tqq "$a" >/dev/null 2>&1 || echo "warning: $name left $a damaged or missing" >&2
  done
  if [ "$name" = extract ] && [ "$(ls "$files/.x" 2>/dev/null | wc -l)" != "$n" ]; then
    echo "warning: extract did not extract every archive" >&2
  fi
}

run_all() {  # run_all N REPEATS -> prints lines "name seconds peakKB"
  local n=$1 reps=$2 master
  master=$(corpus "$n")
  local results=$work/results-$n
  rm -f "$results".*
  for ((r = 1; r <= reps; r++)); do
    local d
    d=$(fresh_copy "$master"); measure "$results.zapsweep" env ZAPSWEEP_DRIVE="$d" "$zapsweep"
    check zapsweep "$d" "$n"
    sync
    measure "$results.second" env ZAPSWEEP_DRIVE="$d" "$zapsweep"
    check second "$d" "$n"
    if [ -n "$baseline" ]; then
      d=$(fresh_copy "$master"); measure "$results.baseline" env ZAPSWEEP_DRIVE="$d" "$baseline"
      check baseline "$d" "$n"
    fi
    d=$(fresh_copy "$master"); measure "$results.roundtrip" bash -c "round_trip $d/FILES $d/ZAPSWEEP/zapsweep.ban $d/ads.txt"
    check roundtrip "$d" "$n"
    d=$(fresh_copy "$master"); measure "$results.inplace" bash -c "in_place $d/FILES $d/ZAPSWEEP/zapsweep.ban $d/ads.txt"
    check inplace "$d" "$n"
    d=$(fresh_copy "$master"); measure "$results.extract" bash -c "extract_only $d/FILES $d/ads.txt"
    check extract "$d" "$n"
    d=$(fresh_copy "$master"); measure "$results.floor" build-bench/bench/bench_flush_floor "$d/FILES"
    check floor "$d" "$n"
    d=$(fresh_copy "$master"); measure "$results.copy" build-bench/bench/bench_flush_floor --no-flush "$d/FILES"
    check copy "$d" "$n"
    d=$(fresh_copy "$master"); measure "$results.steps" build-bench/bench/bench_flush_floor --steps "$d/FILES"
    check steps "$d" "$n"
  done
  for name in $jobs; do
    echo "$name $(cut -d' ' -f1 "$results.$name" | median) $(cut -d' ' -f2 "$results.$name" | sort -n | tail -1)"
  done
}

jobs="zapsweep second roundtrip inplace extract floor copy steps"
[ -n "$baseline" ] && jobs="$jobs baseline"
mkdir -p "$work"
echo "load: $(uptime)"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "corpus: $count archives, $(du -sh "$(corpus "$count")/FILES" | cut -f1); $repeats runs each, medians"
declare -A secs mem
while read -r name s m; do secs[$name]=$s; mem[$name]=$m; done < <(run_all "$count" "$repeats")
printf '%-28s %10s %12s\n' "job" "seconds" "peak MB"
for name in $jobs; do
  printf '%-28s %10.2f %12.1f\n' "$name" "${secs[$name]}" "$(echo "${mem[$name]} / 1024" | bc -l)"
done
ratio() { echo "scale=3; $1 / $2" | bc -l; }
echo "zapsweep / extraction alone (unzip -qq): $(ratio "${secs[zapsweep]}" "${secs[extract]}")  (target <= 0.5)"
echo "zapsweep / round trip (unzip, rm, zip -r -z): $(ratio "${secs[zapsweep]}" "${secs[roundtrip]}")  (target <= 0.2)"
echo "zapsweep / in place (zip -d, zip -z): $(ratio "${secs[zapsweep]}" "${secs[inplace]}")  (target <= 1.0)"
echo "floor (rewrite and flush each archive) / extraction alone: $(ratio "${secs[floor]}" "${secs[extract]}")"
echo "floor / in place: $(ratio "${secs[floor]}" "${secs[inplace]}")"
echo "copy (rewrite each archive, no flush) / extraction alone: $(ratio "${secs[copy]}" "${secs[extract]}")"
echo "steps floor / extraction alone: $(ratio "${secs[steps]}" "${secs[extract]}")"
echo "steps floor / in place: $(ratio "${secs[steps]}" "${secs[inplace]}")"
echo "steps floor / round trip: $(ratio "${secs[steps]}" "${secs[roundtrip]}")"
echo "zapsweep / floor: $(ratio "${secs[zapsweep]}" "${secs[floor]}")"
echo "zapsweep / steps floor: $(ratio "${secs[zapsweep]}" "${secs[steps]}")"
echo "second run / first run: $(ratio "${secs[second]}" "${secs[zapsweep]}")"
[ -n "$baseline" ] && echo "zapsweep / baseline build: $(ratio "${secs[zapsweep]}" "${secs[baseline]}")"

# System calls an archive, counted by strace (not timed): a first run, then a
# second over the board it cleaned. ZAPSWEEP_BENCH_STRACE="" skips them.
if [ -n "${ZAPSWEEP_BENCH_STRACE-1}" ] && command -v strace >/dev/null 2>&1; then
  calls() {  # calls DRIVE -> system calls of one zapsweep run over it
    strace -f -c -o "$work/strace.txt" env ZAPSWEEP_DRIVE="$1" "$zapsweep" </dev/null >/dev/null 2>&1 || true
    awk '$NF == "total" { print $4 }' "$work/strace.txt"
  }
  d=$(fresh_copy "$(corpus "$count")")
  first=$(calls "$d")
  second=$(calls "$d")
  echo "system calls an archive (strace -c -f): first run $(ratio "$first" "$count"), second run $(ratio "$second" "$count")  (target <= 60)"
fi

[ -n "$growth" ] && printf '\ngrowth (one zapsweep run each):\n'
for n in $growth; do
  master=$(corpus "$n")
  d=$(fresh_copy "$master")
  rm -f "$work/growth"
  measure "$work/growth" env ZAPSWEEP_DRIVE="$d" "$zapsweep"
  read -r s m < "$work/growth"
  printf '  %6d archives: %8.2f s, %7.2f ms per archive, peak %.1f MB\n' "$n" "$s" "$(echo "$s * 1000 / $n" | bc -l)" "$(echo "$m / 1024" | bc -l)"
done
rm -rf "$work/run"
