#!/usr/bin/env bash
# Builds the five tools and runs VELL-OUT in report mode on a sample board
# directory with a fresh 5666-byte Status.Dat (12 files, 700 Kbytes today).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh --build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
board=$(mktemp -d)
head -c 5666 /dev/zero > "$board/Status.Dat"
printf '\x0c\x00' | dd of="$board/Status.Dat" bs=1 seek=5452 conv=notrunc status=none
printf '\xbc\x02\x00\x00' | dd of="$board/Status.Dat" bs=1 seek=5458 conv=notrunc status=none
echo "Sample board directory: $board"
# The tool's own status, shown and given as this script's: set -e would
# otherwise end the script at a failing run, before the counters show.
status=0
(cd "$board" && "$OLDPWD/build/VELL-OUT" 3 150) || status=$?
echo "VELL-OUT ended with status $status; today's downloads in Status.Dat now:"
echo "  files: $(od -A n -t d2 -j 5452 -N 2 "$board/Status.Dat")  Kbytes: $(od -A n -t d4 -j 5458 -N 4 "$board/Status.Dat")"
exit $status
