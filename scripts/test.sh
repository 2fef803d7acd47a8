#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: the unit tests and the end-to-end runs of the five tools.
# Then the same for the cross builds, each behind its emulator: the arm64
# and armhf builds (UndefinedBehaviorSanitizer only: their tools are static)
# under qemu-user, and the Windows build (mingw-w64, no sanitizer) under wine:
# their unit tests, and the end-to-end tests against their tools, all but
# those that drive strace and, for Windows, those that make no sense under
# wine (tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
# The board shared over NFS and SMB by qemu guests (tests/network_board.sh)
# is tested too, with the packages it needs; TALLY_GUESTS=0 leaves it out.
guests=ON
[ "${TALLY_GUESTS:-1}" = 0 ] && guests=OFF
if [ $guests = ON ]; then
  bash scripts/install-packages.sh --guests
else
  bash scripts/install-packages.sh
fi

# Wine in a prefix of its own inside the build tree, without a display and
# without its Mono and Gecko add-ons; one wineserver serves every run. One
# that an earlier run left behind is ended first: it may live in another
# pid namespace, where the process ids its clients give it name other
# processes, and its signals then miss them. What it reports, such as the
# objects left when it is ended, goes to a log of its own.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -k </dev/null >/dev/null 2>&1 && wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >"$PWD/build-windows/wineserver.log" 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Makes the prefix on the first run, and starts wine's own services now,
# apart from the tests: started by a test's run, they would hold its output
# pipe open.
wineboot </dev/null >/dev/null 2>&1

cmake -S . -B build-arm64 -G Ninja --toolchain cmake/linux-arm64.cmake -DTALLY_SANITIZE=ON -DTALLY_TESTS=ON
cmake --build build-arm64
# The 32-bit build is to have no warning at all: there a value of the
# wrong width shows.
cmake -S . -B build-armhf -G Ninja --toolchain cmake/linux-armhf.cmake -DTALLY_SANITIZE=ON -DTALLY_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-armhf
cmake -S . -B build-windows -G Ninja --toolchain cmake/windows-x64.cmake -DTALLY_TESTS=ON
cmake --build build-windows
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLY_SANITIZE=ON -DTALLY_TESTS=ON -DTALLY_GUEST_TESTS=$guests \
  -DTALLY_ARM64_BUILD="$PWD/build-arm64" -DTALLY_ARMHF_BUILD="$PWD/build-armhf" -DTALLY_WINDOWS_BUILD="$PWD/build-windows"
cmake --build build-test
# A build whose test list came out empty fails instead of passing by default.
# Every build's tests run, also after another build's have failed, so that
# one failure hides no other; the command fails if any did. The guests' test
# runs last, alone (tests/CMakeLists.txt).
failed=()
for build in build-test build-arm64 build-armhf build-windows; do
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" -LE '^guests$' || failed+=("$build")
done
if [ $guests = ON ]; then
  ctest --test-dir build-test --output-on-failure --no-tests=error -L '^guests$' || failed+=("build-test (guests)")
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: tests failed in ${failed[*]}" >&2
  exit 1
fi
