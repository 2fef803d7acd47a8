#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: the unit tests and the end-to-end runs of the five tools.
# The Windows build, cross-compiled with mingw-w64, runs its unit tests and
# the end-to-end tests that make sense there under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh

# Wine in a prefix of its own inside the build tree, without a display and
# without its Mono and Gecko add-ons; one wineserver serves every run.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cmake -S . -B build-windows --toolchain cmake/windows-x64.cmake -G Ninja -DTALLY_TESTS=ON
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Makes the prefix on the first run, and starts wine's own services now,
# apart from the tests: started by a test's run, they would hold its output
# pipe open.
wineboot </dev/null >/dev/null 2>&1
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure -j "$(nproc)"

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLY_SANITIZE=ON -DTALLY_TESTS=ON \
  -DTALLY_WINDOWS_TOOL_DIR="$PWD/build-windows"
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
