#!/usr/bin/env bash
# Builds the tools for speed, the default Release build and the release
# archives' fully static build, and runs the benchmark: bash bench/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_BENCH=ON >/dev/null
cmake --build build-bench >/dev/null
cmake -S . -B build-bench-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_RELEASE=ON -DTALLY_BENCH=ON >/dev/null
cmake --build build-bench-release >/dev/null
python3 bench/measure.py build-bench build-bench-release "${1:-200}"
