#!/usr/bin/env bash
# Builds ZAPSWEEP, makes the demo board under ./demo-board, runs ZAPSWEEP on it
# in this terminal, and prints what the run changed and the run log.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zapsweep zapsweep-demo

rm -rf demo-board
build/demo/zapsweep-demo make demo-board
cp -r demo-board/BBS/FILES demo-board/ORIGINAL

status=0
ZAPSWEEP_DRIVE="$PWD/demo-board" ZAPSWEEP_SCREEN="$PWD/demo-board/screen.txt" build/zapsweep || status=$?
echo
echo "ZAPSWEEP ended with exit status $status."
if [ "$status" -eq 1 ]; then
  echo "(1: the run finished, and standard error above names the archive it could not clean.)"
fi
echo
echo "=== What changed, archive by archive ==="
build/demo/zapsweep-demo report demo-board/ORIGINAL demo-board/BBS/FILES
echo
echo "=== The run log (demo-board/ZAPSWEEP/ZAPSWEEP.LOG) ==="
echo "(ALLADS.ZIP holds nothing but advertisements: with nothing left to rebuild,"
echo " ZAPSWEEP keeps it as it was and logs that as the run's one failure.)"
tr -d '\r' < demo-board/ZAPSWEEP/ZAPSWEEP.LOG
