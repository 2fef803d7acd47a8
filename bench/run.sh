#!/usr/bin/env bash
# Builds the tools for speed, the default Release build and the release
# archives' fully static build, and runs the benchmark:
#   bash bench/run.sh [RUNS]          a lone save, and saves where nodes meet
#                                     on this machine's disk
#   bash bench/run.sh --gluster       saves where nodes meet on two machines
#                                     sharing a board over GlusterFS (root,
#                                     FUSE: as tests/gluster_board.sh)
#   bash bench/run.sh --gluster-delayed
#                                     lone saves, the brick's requests and
#                                     contention over GlusterFS with each
#                                     client's link delayed (vde2), at a
#                                     round trip of about 1.4 ms and 10 ms
#   bash bench/run.sh --ceph          the same over CephFS (root, FUSE, the
#                                     packages of install-packages.sh --bench)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_BENCH=ON >/dev/null
cmake --build build-bench >/dev/null
cmake -S . -B build-bench-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_RELEASE=ON -DTALLY_BENCH=ON >/dev/null
cmake --build build-bench-release >/dev/null
tools=$PWD/build-bench-release
if [ "${1:-}" = "--gluster" ]; then
  # Two mounts of one volume stand for two machines: 10 nodes on each x 20
  # runs, then one node on each x 100 saves in a row.
  GLUSTER_BOARD_TIME=900 GLUSTER_BOARD_RUN="python3 $PWD/bench/contention.py $tools 10 20 2" \
    bash tests/gluster_board.sh "$tools"
  GLUSTER_BOARD_TIME=900 GLUSTER_BOARD_RUN="python3 $PWD/bench/contention.py $tools 1 100 2 --lone" \
    bash tests/gluster_board.sh "$tools"
  exit 0
fi
if [ "${1:-}" = "--gluster-delayed" ]; then
  # The delay as the wirefilter takes it, in whole milliseconds, here one
  # way only: 1 ms gives a round trip of about 1.5 ms, 9 ms about 10 ms;
  # vde2 and ping are among the packages of install-packages.sh --bench.
  command -v wirefilter >/dev/null && command -v vde_switch >/dev/null ||
    { echo "vde2 is missing: bash scripts/install-packages.sh --bench" >&2; exit 1; }
  for delay in ${GLUSTER_DELAYS:-LR1 LR9}; do
    echo "== each client's link delayed: $delay ms"
    GLUSTER_BOARD_TIME=1800 GLUSTER_BOARD_RUN="bash $PWD/bench/delayed_gluster.sh $tools $delay" \
      bash tests/gluster_board.sh "$tools"
  done
  exit 0
fi
if [ "${1:-}" = "--ceph" ]; then
  # Two ceph-fuse mounts of a one-node cluster: 4 nodes on each x 25 runs.
  bash scripts/install-packages.sh --bench
  bash bench/ceph_board.sh python3 "$PWD/bench/contention.py" "$tools" 4 25 2
  exit 0
fi
python3 bench/measure.py build-bench build-bench-release "${1:-200}"
# Nodes meeting on this machine's disk: 20 nodes x 20 runs, 3 tries.
board=$(mktemp -d "$PWD/build-bench/board.XXXXXX")
trap 'rm -rf "$board"' EXIT
python3 bench/contention.py "$tools" 20 20 3 "$board"
# The break key during the wait, with a holder that never lets go.
python3 bench/break_latency.py "$tools/VELL-OUT" 20
