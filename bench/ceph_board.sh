#!/usr/bin/env bash
# A board shared by two machines over CephFS, for the benchmark: a
# one-node cluster made by hand (a monitor, one OSD that keeps its objects
# in memory, a metadata server), its daemons in a network namespace of
# their own joined to this one by a veth pair, and two ceph-fuse mounts of
# the one file system with client ids of their own, standing for two
# machines. Everything runs in private namespaces (mount, network,
# processes) and goes when the command ends.
#   Usage: ceph_board.sh COMMAND...   (runs COMMAND with the two mount
#   points after its words; needs root, /dev/fuse and the ceph packages of
#   scripts/install-packages.sh --bench)
set -euo pipefail
source "$(dirname "$0")/../tests/board_namespaces.sh"
[ $# -gt 0 ] || fail "usage: ceph_board.sh COMMAND..."

board_needs "the CephFS board" ceph-mon ceph-osd ceph-mds ceph-fuse ceph monmaptool ceph-authtool
# The blocking C programs take some 4 minutes a try there (their runs
# took 10 or 15 s each, as if a waiting request were granted only every
# 5 s), so three tries of the three programs need more than half an hour.
board_private_namespaces "${CEPH_BOARD_TIME:-2700}" "$0" "$@"

board_work_directory ceph-board
cleanup() {
  set +e
  umount -l "$work/a" "$work/b" 2>/dev/null
  umount -l /var/lib/ceph /var/log/ceph /run 2>/dev/null
}
trap cleanup EXIT
for dir in /var/lib/ceph /var/log/ceph; do mkdir -p "$dir" && mount -t tmpfs tmpfs "$dir"; done
mkdir -p "$work"/{a,b,run,log,mon,osd,mds}

# The servers' network namespace and the veth pair between it and this one.
board_server_namespace 10.213.8

conf=$work/ceph.conf
fsid=$(cat /proc/sys/kernel/random/uuid)
cat >"$conf" <<CONF
[global]
fsid = $fsid
mon host = 10.213.8.1
public network = 10.213.8.0/24
auth cluster required = none
auth service required = none
auth client required = none
osd objectstore = memstore
memstore device bytes = 1073741824
osd pool default size = 1
osd pool default min size = 1
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
ms bind ipv6 = false
run dir = $work/run
admin socket = $work/run/\$name.asok
log file = $work/log/\$name.log
mon data = $work/mon/\$id
osd data = $work/osd/\$id
mds data = $work/mds/\$id
keyring = $work/keyring
[client]
# A shared board: capabilities that another machine waits for go back at
# once, not at the client's next tick (5 s by default).
client caps release delay = 0
CONF
ceph() { command ceph -c "$conf" "$@"; }
ceph-authtool --create-keyring "$work/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
monmaptool --create --addv a "[v2:10.213.8.1:3300,v1:10.213.8.1:6789]" --fsid "$fsid" "$work/monmap" >/dev/null
ceph-mon -c "$conf" --mkfs -i a --monmap "$work/monmap" 
server ceph-mon -c "$conf" -i a
# The OSD boots only under the id the cluster knows it by.
osd_uuid=$(cat /proc/sys/kernel/random/uuid)
ceph --connect-timeout 20 osd new "$osd_uuid" >/dev/null
mkdir -p "$work/osd/0"
ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" 2>>"$work/log/mkfs.log"
server ceph-osd -c "$conf" -i 0 2>>"$work/log/start.log"
for _ in $(seq 100); do ceph osd stat 2>/dev/null | grep -q "1 up" && break; sleep 0.2; done
ceph osd stat | grep -q "1 up" || { grep -i -E "boot|osd\.0" "$work"/log/mon.a.log | tail -n 30 >&2; grep -i -E "preboot|_send_boot|fullness|purged_snaps|_maybe_boot|start_boot" "$work"/log/osd.0.log | tail -n 25 >&2; fail "the OSD did not come up"; }
mkdir -p "$work/mds/a"
server ceph-mds -c "$conf" -i a >>"$work/log/start.log" 2>&1
ceph osd pool create board_metadata 8 >/dev/null 2>&1
ceph osd pool create board_data 8 >/dev/null 2>&1
ceph fs new board board_metadata board_data >/dev/null 2>&1
for _ in $(seq 60); do ceph mds stat 2>/dev/null | grep -q "up:active" && break; sleep 0.1; done
ceph mds stat | grep -q "up:active" || { tail -n 40 "$work"/log/*osd* "$work/log/mkfs.log" >&2; fail "the metadata server did not come up: $(ceph -s)"; }
for mount_point in a b; do
  ceph-fuse -c "$conf" --name "client.$mount_point" "$work/$mount_point" >>"$work/log/fuse.log" 2>&1
done
for _ in $(seq 100); do mountpoint -q "$work/a" && mountpoint -q "$work/b" && break; sleep 0.1; done
mountpoint -q "$work/a" && mountpoint -q "$work/b" || fail "the file system was not mounted"
status=0
"$@" "$work/a" "$work/b" || status=$?
exit $status
