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
# medians, ratios with their targets, and peak memory; then the time per
# archive as the corpus grows. Two more jobs: "second" is a zapsweep run over
# the board its first run has cleaned (nothing is left to change), and with
# ZAPSWEEP_BENCH_BASELINE set to another zapsweep binary (an earlier build),
# "baseline" times that binary on the same corpus in the same run. Last, the
# system calls an archive of a first and a second run, counted by strace.
#
# Three corpora, each made once and kept in the bench directory:
#   main    ARCHIVES archives of a few hundred KB, 4-7 members each: every job
#   small   ZAPSWEEP_BENCH_SMALL archives (300) of about 40 members of
#           1-20 KB, some in a subdirectory, a third with advertisements:
#           zapsweep, its second run, unzip -qq and the in-place script
#   big     one archive of ZAPSWEEP_BENCH_BIG members (70,000) of a few
#           hundred bytes to a few KB, three of them advertisements: zapsweep
#           and unzip -qq, with their peak memory
# An empty value skips a step: ZAPSWEEP_BENCH_SMALL="", ZAPSWEEP_BENCH_BIG="",
# ZAPSWEEP_BENCH_GROWTH="" (the growth step, "100 1000 5000" archives),
# ZAPSWEEP_BENCH_STRACE="" (the system call counts). ZAPSWEEP_BENCH_DIR is the
# bench directory (/tmp/zapsweep-bench). Every other ZAPSWEEP_ variable, such
# as ZAPSWEEP_JOBS, reaches zapsweep as it is and is named in the header. Not
# part of the tests.
#   bench/whole_run/run.sh [ARCHIVES] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000}
repeats=${2:-3}
small=${ZAPSWEEP_BENCH_SMALL-300}
big=${ZAPSWEEP_BENCH_BIG-70000}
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

corpus() {  # corpus N [KIND] -> master directory (made once, kept)
  local n=$1 kind=${2:-main} master
  if [ "$kind" = main ]; then master=$work/master-$n; else master=$work/master-$kind-$n; fi
  if [ ! -f "$master/ads.txt" ]; then
    rm -rf "$master" "$master.new"
    build-bench/bench/bench_make_corpus "$master.new" "$n" "$kind" || { echo "could not make $master" >&2; exit 1; }
    mv "$master.new" "$master"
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

# Runs each job REPEATS times, each on a fresh copy of the corpus ("second" on
# the copy that the "zapsweep" before it has cleaned), and prints one line
# "name seconds peakKB" a job: the median time and the highest peak.
run_jobs() {  # run_jobs MASTER N REPEATS JOB...
  local master=$1 n=$2 reps=$3; shift 3
  local results=$work/results d="" r job
  rm -f "$results".*
  for ((r = 1; r <= reps; r++)); do
    for job in "$@"; do
      [ "$job" = second ] || d=$(fresh_copy "$master")
      case $job in
        zapsweep) measure "$results.$job" env ZAPSWEEP_DRIVE="$d" "$zapsweep" ;;
        second) sync; measure "$results.$job" env ZAPSWEEP_DRIVE="$d" "$zapsweep" ;;
        baseline) measure "$results.$job" env ZAPSWEEP_DRIVE="$d" "$baseline" ;;
        roundtrip) measure "$results.$job" bash -c "round_trip $d/FILES $d/ZAPSWEEP/zapsweep.ban $d/ads.txt" ;;
        inplace) measure "$results.$job" bash -c "in_place $d/FILES $d/ZAPSWEEP/zapsweep.ban $d/ads.txt" ;;
        extract) measure "$results.$job" bash -c "extract_only $d/FILES $d/ads.txt" ;;
        floor) measure "$results.$job" build-bench/bench/bench_flush_floor "$d/FILES" ;;
        copy) measure "$results.$job" build-bench/bench/bench_flush_floor --no-flush "$d/FILES" ;;
        steps) measure "$results.$job" build-bench/bench/bench_flush_floor --steps "$d/FILES" ;;
      esac
      check "$job" "$d" "$n"
    done
  done
  for job in "$@"; do
    echo "$job $(cut -d' ' -f1 "$results.$job" | median) $(cut -d' ' -f2 "$results.$job" | sort -n | tail -1)"
  done
}

declare -A secs mem
timed() {  # timed MASTER N JOB... -> fills secs and mem, prints the table
  local name s m
  secs=(); mem=()
  while read -r name s m; do secs[$name]=$s; mem[$name]=$m; done < <(run_jobs "$1" "$2" "$repeats" "${@:3}")
  printf '%-28s %10s %12s\n' "job" "seconds" "peak MB"
  for name in "${@:3}"; do
    [ -n "${secs[$name]:-}" ] || { echo "no figures for $name" >&2; exit 1; }
    printf '%-28s %10.2f %12.1f\n' "$name" "${secs[$name]}" "$(echo "${mem[$name]} / 1024" | bc -l)"
  done
}

ratio() { if [ "$(echo "$2 > 0" | bc -l)" = 1 ]; then printf '%.3f' "$(echo "$1 / $2" | bc -l)"; else echo "n/a"; fi; }
peak() { printf 'zapsweep peak memory: %.1f MB  (target < 64)\n' "$(echo "${mem[zapsweep]} / 1024" | bc -l)"; }

# System calls an archive, counted by strace (not timed): a first run, then a
# second over the board it cleaned. ZAPSWEEP_BENCH_STRACE="" skips them.
strace_on=""
[ -n "${ZAPSWEEP_BENCH_STRACE-1}" ] && command -v strace >/dev/null 2>&1 && strace_on=1
syscalls() {  # syscalls MASTER N TARGET
  local d first second
  [ -n "$strace_on" ] || return 0
  calls() {  # calls DRIVE -> system calls of one zapsweep run over it
    strace -f -c -o "$work/strace.txt" env ZAPSWEEP_DRIVE="$1" "$zapsweep" </dev/null >/dev/null 2>&1 || true
    awk '$NF == "total" { print $4 }' "$work/strace.txt"
  }
  d=$(fresh_copy "$1")
  first=$(calls "$d")
  second=$(calls "$d")
  echo "system calls an archive (strace -c -f): first run $(ratio "$first" "$2"), second run $(ratio "$second" "$2")$3"
}

mkdir -p "$work"
main_master=$(corpus "$count")
[ -n "$small" ] && small_master=$(corpus "$small" small)
[ -n "$big" ] && big_master=$(corpus "$big" big)
echo "load: $(uptime)"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
passed=$(env | grep '^ZAPSWEEP_' | grep -v '^ZAPSWEEP_BENCH_' | sort | tr '\n' ' ' || true)
[ -n "$passed" ] && echo "zapsweep environment: ${passed% }"
echo "$repeats runs each, medians; each job on a fresh copy of its corpus"

echo
echo "main corpus: $count archives, $(du -sh "$main_master/FILES" | cut -f1), 4-7 members each"
jobs="zapsweep second roundtrip inplace extract floor copy steps"
[ -n "$baseline" ] && jobs="$jobs baseline"
timed "$main_master" "$count" $jobs
echo "zapsweep / extraction alone (unzip -qq): $(ratio "${secs[zapsweep]}" "${secs[extract]}")  (target <= 0.35)"
echo "zapsweep / round trip (unzip, rm, zip -r -z): $(ratio "${secs[zapsweep]}" "${secs[roundtrip]}")  (target <= 0.2)"
echo "zapsweep / in place (zip -d, zip -z): $(ratio "${secs[zapsweep]}" "${secs[inplace]}")  (target <= 0.6)"
echo "floor (rewrite and flush each archive) / extraction alone: $(ratio "${secs[floor]}" "${secs[extract]}")"
echo "floor / in place: $(ratio "${secs[floor]}" "${secs[inplace]}")"
echo "copy (rewrite each archive, no flush) / extraction alone: $(ratio "${secs[copy]}" "${secs[extract]}")"
echo "steps floor / extraction alone: $(ratio "${secs[steps]}" "${secs[extract]}")"
echo "steps floor / in place: $(ratio "${secs[steps]}" "${secs[inplace]}")"
echo "steps floor / round trip: $(ratio "${secs[steps]}" "${secs[roundtrip]}")"
echo "zapsweep / floor: $(ratio "${secs[zapsweep]}" "${secs[floor]}")"
echo "zapsweep / steps floor: $(ratio "${secs[zapsweep]}" "${secs[steps]}")"
echo "second run / first run: $(ratio "${secs[second]}" "${secs[zapsweep]}")  (target <= 0.15)"
[ -n "$baseline" ] && echo "zapsweep / baseline build: $(ratio "${secs[zapsweep]}" "${secs[baseline]}")"
peak
syscalls "$main_master" "$count" "  (target <= 60)"

if [ -n "$small" ]; then
  echo
  echo "small members: $small archives, $(du -sh "$small_master/FILES" | cut -f1), about 40 members of 1-20 KB each"
  jobs="zapsweep second inplace extract"
  [ -n "$baseline" ] && jobs="$jobs baseline"
  timed "$small_master" "$small" $jobs
  echo "zapsweep / extraction alone (unzip -qq): $(ratio "${secs[zapsweep]}" "${secs[extract]}")  (target <= 0.5)"
  echo "zapsweep / in place (zip -d, zip -z): $(ratio "${secs[zapsweep]}" "${secs[inplace]}")"
  echo "second run / first run: $(ratio "${secs[second]}" "${secs[zapsweep]}")  (no target here; the main corpus's is 0.15)"
  [ -n "$baseline" ] && echo "zapsweep / baseline build: $(ratio "${secs[zapsweep]}" "${secs[baseline]}")"
  peak
  syscalls "$small_master" "$small" ""
fi

if [ -n "$big" ]; then
  echo
  echo "big archive: 1 archive of $big members, $(du -sh "$big_master/FILES" | cut -f1)"
  jobs="zapsweep extract"
  [ -n "$baseline" ] && jobs="$jobs baseline"
  timed "$big_master" 1 $jobs
  echo "zapsweep / extraction alone (unzip -qq): $(ratio "${secs[zapsweep]}" "${secs[extract]}")"
  [ -n "$baseline" ] && echo "zapsweep / baseline build: $(ratio "${secs[zapsweep]}" "${secs[baseline]}")"
  peak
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
