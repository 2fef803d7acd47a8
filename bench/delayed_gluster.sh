#!/usr/bin/env bash
# The GlusterFS board of tests/gluster_board.sh with each client's link
# delayed, for the benchmark (bench/run.sh --gluster-delayed): run by that
# script as its GLUSTER_BOARD_RUN, inside its namespaces, once the two
# mounts are up. This kernel has no netem, so the delay is Debian's vde2:
# each client's end of its link moves to a bridge of its own with a tap A,
# a tap B joins the network's bridge, a hub vde_switch holds tap A and a
# wirefilter joins that switch to tap B with the delay (each way).
#   Usage: delayed_gluster.sh TOOL-DIR DELAY MOUNT-A MOUNT-B
# DELAY as wirefilter -d takes it: milliseconds each way, or LR or RL
# before them for one way only. DELAYED_GLUSTER_RUN, when set, runs in
# place of the measurement (bench/delayed_saves.py), with the mounts after
# its words.
# The round trip from each client to the server is measured with ping
# before and after the saves and printed.
set -euo pipefail
tools=$1 delay=$2 mount_a=$3 mount_b=$4
here=$(dirname "$0")
read -r server_pid a_pid b_pid <<<"$GLUSTER_BOARD_MACHINES"
: "$server_pid"
vde=$(mktemp -d /tmp/vde.XXXXXX)
filters=()
cleanup() {
  set +e
  for pid in "${filters[@]}"; do kill "$pid" 2>/dev/null; done
  for pidfile in "$vde"/*.pid; do [ -e "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null; done
  rm -rf "$vde"
}
trap cleanup EXIT
for machine in a b; do
  ip link add "br-$machine" type bridge
  ip link set "br-$machine" up
  ip tuntap add "ta-$machine" mode tap
  ip tuntap add "tb-$machine" mode tap
  # The host's end of the machine's pair (tests/gluster_board.sh names it
  # after the variable that holds the machine's process id).
  ip link set "to-${machine}_pid" nomaster
  ip link set "to-${machine}_pid" master "br-$machine"
  ip link set "ta-$machine" master "br-$machine" up
  ip link set "tb-$machine" master board up
  vde_switch --daemon --hub --tap "ta-$machine" --sock "$vde/$machine" --pidfile "$vde/$machine.pid"
  for _ in $(seq 100); do [ -e "$vde/$machine.pid" ] && break; sleep 0.05; done
  # wirefilter ends at the end of its standard input, its console.
  sleep infinity | wirefilter -v "$vde/$machine:tap://tb-$machine" -d "$delay" &
  filters+=($!)
done
round_trips() {
  for machine in a b; do
    local pid
    pid=$([ $machine = a ] && echo "$a_pid" || echo "$b_pid")
    echo "round trip $1, client $machine: $(nsenter --net=/proc/$pid/ns/net ping -q -c 20 -i 0.05 10.213.7.1 |
      grep -o 'rtt.*')"
  done
}
# The link is up again once the client reaches its server through it.
for _ in $(seq 100); do
  nsenter --net=/proc/$a_pid/ns/net ping -q -c 1 -W 1 10.213.7.1 >/dev/null 2>&1 &&
    nsenter --net=/proc/$b_pid/ns/net ping -q -c 1 -W 1 10.213.7.1 >/dev/null 2>&1 && break
done
round_trips before
${DELAYED_GLUSTER_RUN:-python3 $here/delayed_saves.py $tools board} "$mount_a" "$mount_b"
round_trips after
