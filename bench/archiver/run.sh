#!/usr/bin/env bash
# Times the built-in archivers' extraction plus rebuild of every archive of a
# corpus (in-process, through bench_archiver) against Info-ZIP on copies of the
# same corpus:
#   round trip   unzip -qq into a folder, then zip -qr -z of that folder
#   extraction   unzip -qq alone
#   floor        each archive rewritten beside itself and flushed to disk before
#                it takes the old name (bench_flush_floor): the least a rebuild
#                that keeps archives safe must do, without reading a member
#   members floor  the same after every member written at its size and deleted
#                (bench_flush_floor --members): the least an extraction plus
#                safe rebuild must do, with nothing read or decompressed
# and prints medians and ratios. Not part of the tests.
#   bench/archiver/run.sh [ARCHIVES] [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-300}
repeats=${2:-3}
work=${ZAPSWEEP_BENCH_DIR:-/tmp/zapsweep-archiver-bench}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZAPSWEEP_BENCH=ON -DZAPSWEEP_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_archiver bench_make_corpus bench_flush_floor >/dev/null
bench=$PWD/build-bench/bench/bench_archiver
[ -x "$bench" ] || bench=$(find build-bench -name bench_archiver -type f | head -1)
make_corpus=$(find build-bench -name bench_make_corpus -type f | head -1)
flush_floor=$(find build-bench -name bench_flush_floor -type f | head -1)

rm -rf "$work"; mkdir -p "$work"
"$make_corpus" "$work/master" "$count" >/dev/null
fresh() { rm -rf "$work/run"; cp -a "$work/master" "$work/run"; sync; echo "$work/run"; }
now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

ours=() roundtrip=() extract=() floor=() members=()
for ((r = 1; r <= repeats; r++)); do
  d=$(fresh)
  read -r secs archives failed < <("$bench" "$d")
  ours+=("$secs")
  [ "$failed" = 0 ] || echo "warning: $failed of $archives rebuilds failed" >&2

  d=$(fresh); banner=$d/ZAPSWEEP/zapsweep.ban
  t0=$(now)
  for a in "$d"/FILES/*; do
    rm -rf "$d/rt"; mkdir "$d/rt"
    unzip -qq "$a" -d "$d/rt"
    rm -f "$a"
    (cd "$d/rt" && zip -qr -z "$a" . < "$banner")
  done
  roundtrip+=("$(echo "$(now) - $t0" | bc -l)")

  # Each archive into a folder of its own, so that nothing but unzip is timed.
  d=$(fresh); mkdir "$d/x"
  t0=$(now)
  for a in "$d"/FILES/*; do
    unzip -qq "$a" -d "$d/x/${a##*/}"
  done
  extract+=("$(echo "$(now) - $t0" | bc -l)")

  d=$(fresh)
  t0=$(now)
  "$flush_floor" "$d/FILES" >/dev/null
  floor+=("$(echo "$(now) - $t0" | bc -l)")

  d=$(fresh)
  t0=$(now)
  "$flush_floor" --members "$d/FILES" >/dev/null
  members+=("$(echo "$(now) - $t0" | bc -l)")
done

m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_rt=$(printf '%s\n' "${roundtrip[@]}" | median)
m_x=$(printf '%s\n' "${extract[@]}" | median)
m_f=$(printf '%s\n' "${floor[@]}" | median)
m_m=$(printf '%s\n' "${members[@]}" | median)
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "corpus: $count archives, $(du -sh "$work/master/FILES" | cut -f1); $repeats runs each, medians"
printf '%-44s %8.2f s\n' "built-in extraction + rebuild" "$m_ours"
printf '%-44s %8.2f s\n' "Info-ZIP round trip (unzip -qq, zip -qr -z)" "$m_rt"
printf '%-44s %8.2f s\n' "Info-ZIP extraction alone (unzip -qq)" "$m_x"
printf '%-44s %8.2f s\n' "floor: rewrite and flush each archive" "$m_f"
printf '%-44s %8.2f s\n' "members floor: write the members, then floor" "$m_m"
echo "built-in / round trip: $(echo "scale=3; $m_ours / $m_rt" | bc -l)"
echo "built-in / extraction alone: $(echo "scale=3; $m_ours / $m_x" | bc -l)"
echo "floor / extraction alone: $(echo "scale=3; $m_f / $m_x" | bc -l)"
echo "members floor / extraction alone: $(echo "scale=3; $m_m / $m_x" | bc -l)"
echo "built-in / floor: $(echo "scale=3; $m_ours / $m_f" | bc -l)"
echo "built-in / members floor: $(echo "scale=3; $m_ours / $m_m" | bc -l)"
rm -rf "$work/run"
