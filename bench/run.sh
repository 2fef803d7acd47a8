#!/usr/bin/env bash
# Builds the tools for speed and runs the benchmark: bash bench/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_BENCH=ON >/dev/null
cmake --build build-bench >/dev/null
python3 bench/measure.py build-bench "${1:-200}"
