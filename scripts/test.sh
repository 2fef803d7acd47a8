#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: the unit tests and the end-to-end runs of the five tools.
# Then the same for the arm64 build (UndefinedBehaviorSanitizer only: its
# tools are static), under qemu-user: its unit tests, and the end-to-end
# tests (all but those that drive strace) against its tools.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
cmake -S . -B build-arm64 -G Ninja --toolchain cmake/linux-arm64.cmake -DTALLY_SANITIZE=ON -DTALLY_TESTS=ON
cmake --build build-arm64
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLY_SANITIZE=ON -DTALLY_TESTS=ON \
  -DTALLY_ARM64_BUILD="$PWD/build-arm64"
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
ctest --test-dir build-arm64 --output-on-failure -j "$(nproc)"
