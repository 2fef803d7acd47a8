#!/usr/bin/env bash
# A board shared by two machines over MooseFS: the master and one
# chunkserver in a network namespace of their own, joined to this one by a
# veth pair (a chunkserver refuses to reach its master by a loopback
# address), and two FUSE mounts (mfsmount) standing for two machines.
# Everything runs in private namespaces (mount, network, processes) and
# goes when the test ends.
#   Usage: moosefs_board.sh TOOL-DIR
# TOOL-DIR holds Vellmsgs and lock_holder. Needs root and /dev/fuse, as CI
# has: without them the test is skipped (status 77); where a program it
# needs is missing it fails. It never passes unseen.
# Cases: many runs at once on both mounts, every amount landing and every
# run ending with 0; the break key while the other mount holds the lock;
# a holder killed on one mount while the other waits.
set -euo pipefail

tools=$(realpath "${1:?usage: moosefs_board.sh TOOL-DIR}")
here=$(dirname "$0")
source "$here/board_namespaces.sh"
source "$here/board_cases.sh"

board_needs "the MooseFS board" mfsmaster mfschunkserver mfsmount
empty_metadata=/var/lib/mfs/metadata.mfs.empty
[ -f $empty_metadata ] || fail "no $empty_metadata for a new file system (moosefs-master)"
board_private_namespaces 240 "$0" "$@"

board_work_directory moosefs-board
# The mounts first; every process left (the master, the chunkserver, the
# clients, the server's namespace) ends with this namespace's first
# process, this script.
cleanup() {
  set +e
  umount -l "$work/a" "$work/b" "$work/chunks" /run 2>/dev/null
}
trap cleanup EXIT

# The master's metadata and the chunks, in the test's own directory. The
# chunk store has a file system of its own: on a folder of a bigger one the
# chunkserver would count that file system's other use against its space.
mkdir -p "$work/master" "$work/chunkserver" "$work/chunks" "$work/a" "$work/b"
mount -t tmpfs -o size=128m tmpfs "$work/chunks"
cp $empty_metadata "$work/master/metadata.mfs"
touch "$work/mfstopology.cfg"
echo "* / rw,alldirs,maproot=0" >"$work/mfsexports.cfg"
cat >"$work/mfsmaster.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
DATA_PATH = $work/master
EXPORTS_FILENAME = $work/mfsexports.cfg
TOPOLOGY_FILENAME = $work/mfstopology.cfg
EOF
echo "$work/chunks" >"$work/mfshdd.cfg"
# The space a chunkserver leaves free on its store is 256 MiB unless told.
cat >"$work/mfschunkserver.cfg" <<EOF
WORKING_USER = root
WORKING_GROUP = root
DATA_PATH = $work/chunkserver
HDD_CONF_FILENAME = $work/mfshdd.cfg
HDD_LEAVE_SPACE_DEFAULT = 4MiB
MASTER_HOST = 10.213.8.1
EOF

# The servers' network namespace, joined to this one. Each daemon is
# started once it is ready to serve.
board_server_namespace 10.213.8
server mfsmaster -c "$work/mfsmaster.cfg" start >"$work/master.log" 2>&1 ||
  fail "the master did not start: $(cat "$work/master.log")"
server mfschunkserver -c "$work/mfschunkserver.cfg" start >"$work/chunkserver.log" 2>&1 ||
  fail "the chunkserver did not start: $(cat "$work/chunkserver.log")"
# A shared board: no names and attributes cached on a client and no data
# kept in its cache, so that each machine sees the other's renames and
# writes as soon as the lock is passed on (with names cached, amounts are
# lost and runs fail). POSIX locks go to the master by default.
for mount_point in a b; do
  mfsmount -H 10.213.8.1 -o mfsattrcacheto=0,mfsentrycacheto=0,mfsdirentrycacheto=0,mfsnegentrycacheto=0 \
    -o mfscachemode=DIRECT "$work/$mount_point" >"$work/$mount_point.log" 2>&1 ||
    fail "mfsmount on $mount_point failed: $(cat "$work/$mount_point.log")"
done
mountpoint -q "$work/a" && mountpoint -q "$work/b" || fail "the file system was not mounted"
# Writes wait until the chunkserver has told the master its space.
space() { [ "$(df --output=size "$work/a" | tail -n 1)" -gt 0 ]; }
wait_for space || fail "the chunkserver never offered its space"

board_many_runs_at_once 16 25
board_break_key_while_the_other_holds_the_lock
board_holder_killed_while_the_other_waits
echo "PASSED"
