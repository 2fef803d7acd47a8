#!/usr/bin/env bash
# A board shared by two machines over GlusterFS: the server (glusterd and
# one brick) in a network namespace of its own, joined to this one by a
# veth pair (gluster refuses loopback addresses), and two FUSE mounts of
# the one volume standing for two machines. Everything runs in private
# namespaces (mount, network, processes) and goes when the test ends.
#   Usage: gluster_board.sh TOOL-DIR
# TOOL-DIR holds Vellmsgs and lock_holder. Needs root and /dev/fuse, as CI
# has; where they are missing the test fails, it never passes unseen.
# Cases: many runs at once on both mounts, every amount landing and every
# run ending with 0; the break key while the other mount holds the lock;
# a holder killed on one mount while the other waits.
set -euo pipefail

tools=$(realpath "${1:?usage: gluster_board.sh TOOL-DIR}")
here=$(dirname "$0")
source "$here/board_namespaces.sh"
source "$here/board_cases.sh"

board_needs "the GlusterFS board" glusterd gluster glusterfs
board_private_namespaces 240 "$0" "$@"

board_work_directory gluster-board
server_pid=""
# The mounts and the volume go first; every process left (glusterd, the
# brick, the clients, the server's namespace) ends with this namespace's
# first process, this script.
cleanup() {
  set +e
  umount -l "$work/a" "$work/b" 2>/dev/null
  [ -n "$server_pid" ] && gluster --mode=script volume stop board force >/dev/null 2>&1
  umount -l /var/lib/glusterd /var/log/glusterfs /run 2>/dev/null
}
trap cleanup EXIT

# Gluster's state and logs, private to this test (its sockets go to /run,
# private already).
for dir in /var/lib/glusterd /var/log/glusterfs; do mount -t tmpfs tmpfs "$dir"; done
mkdir -p "$work/brick" "$work/a" "$work/b"

# The server's network namespace, joined to this one.
board_server_namespace 10.213.7

server glusterd --log-file="$work/glusterd.log" -p "$work/glusterd.pid"
for _ in $(seq 100); do gluster --mode=script volume list >/dev/null 2>&1 && break; sleep 0.1; done
gluster --mode=script volume create board 10.213.7.1:"$work/brick" force >/dev/null
# A shared board: no names and attributes cached on a client and no
# opening deferred, so that each machine sees the other's renames as soon
# as the lock is passed on (with either left on, runs fail and amounts are
# lost).
for option in performance.stat-prefetch performance.open-behind; do
  gluster --mode=script volume set board "$option" off >/dev/null
done
gluster --mode=script volume start board >/dev/null
for mount_point in a b; do
  glusterfs --volfile-server=10.213.7.1 --volfile-id=board --entry-timeout=0 --attribute-timeout=0 \
    --negative-timeout=0 --log-file="$work/$mount_point.log" "$work/$mount_point"
done
for _ in $(seq 100); do mountpoint -q "$work/a" && mountpoint -q "$work/b" && break; sleep 0.1; done
mountpoint -q "$work/a" && mountpoint -q "$work/b" || fail "the volume was not mounted"

board_many_runs_at_once 16 25
board_break_key_while_the_other_holds_the_lock
board_holder_killed_while_the_other_waits
echo "PASSED"
