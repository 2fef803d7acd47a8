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
# For the benchmark (bench/run.sh --gluster): with GLUSTER_BOARD_RUN set,
# that command runs instead of the cases, with the two mount points after
# its words, within GLUSTER_BOARD_TIME seconds (240 unless set).
set -euo pipefail

tools=$(realpath "${1:?usage: gluster_board.sh TOOL-DIR}")
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

source "$(dirname "$0")/server_namespace.sh"

if [ -z "${GLUSTER_BOARD_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || fail "the GlusterFS board needs root (glusterd, FUSE mounts)"
  [ -c /dev/fuse ] || fail "no /dev/fuse for the GlusterFS mounts"
  for program in glusterd gluster glusterfs ip unshare nsenter; do
    command -v "$program" >/dev/null || fail "$program is missing (scripts/install-packages.sh)"
  done
  export GLUSTER_BOARD_INSIDE=1
  rerun_in_private_namespaces "${GLUSTER_BOARD_TIME:-240}" "$0" "$@"
fi

work=$(mktemp -d /tmp/gluster-board.XXXXXX)
server_pid=""
# The mounts and the volume go first; every process left (glusterd, the
# brick, the clients, the server's namespace) ends with this namespace's
# first process, this script.
cleanup() {
  set +e
  umount -l "$work/a" "$work/b" 2>/dev/null
  [ -n "$server_pid" ] && gluster --mode=script volume stop board force >/dev/null 2>&1
  umount -l /var/lib/glusterd /var/log/glusterfs /run "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Gluster's state, logs and sockets, private to this test.
mount -t tmpfs tmpfs "$work"
for dir in /var/lib/glusterd /var/log/glusterfs /run; do mount -t tmpfs tmpfs "$dir"; done
mkdir -p "$work/brick" "$work/a" "$work/b"

# The server's network namespace and the veth pair between it and this one.
start_server_namespace 10.213.7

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

if [ -n "${GLUSTER_BOARD_RUN:-}" ]; then
  status=0
  $GLUSTER_BOARD_RUN "$work/a" "$work/b" || status=$?
  exit $status
fi

posts() { od -An -t d2 -j 5442 -N 2 "$1/Status.Dat" | tr -d ' '; }
# Waits up to 10 s for a command to succeed.
wait_for() {
  for _ in $(seq 1000); do "$@" && return 0; sleep 0.01; done
  return 1
}
head -c 5666 /dev/zero >"$work/a/Status.Dat"

# Many runs at once, half of them on each machine.
loops=16
runs=25
for loop in $(seq $loops); do
  mount_point=$([ $((loop % 2)) -eq 0 ] && echo a || echo b)
  (
    cd "$work/$mount_point"
    for _ in $(seq $runs); do
      status=0
      "$tools/Vellmsgs" 1 </dev/null >"$work/run.$loop.out" 2>&1 || status=$?
      cat "$work/run.$loop.out"
      [ $status -eq 0 ] || echo failed
    done
  ) >"$work/loop.$loop.log" &
done
wait $(jobs -p | grep -v "^$server_pid\$")
failed=$(cat "$work"/loop.*.log | grep -c '^failed$' || true)
total=$(posts "$work/b")
echo "many runs at once: $((loops * runs)) runs, $failed failed, counter $total"
[ "$failed" -eq 0 ] || { grep -h "Runtime error" "$work"/loop.*.log | sort | uniq -c >&2; fail "$failed runs failed"; }
# A run that finds no status file ends with 0 as well, its amount not saved.
not_found=$(cat "$work"/loop.*.log | grep -c "could not find the Status.Dat file" || true)
[ "$not_found" -eq 0 ] || fail "$not_found runs showed the not-found screen"
[ "$total" -eq $((loops * runs)) ] || fail "$((loops * runs - total)) amounts were lost"

# The break key while the other machine holds the lock: 255, nothing saved.
(cd "$work/a" && exec "$tools/lock_holder") &
holder=$!
wait_for test -e "$work/a/held" || fail "the lock holder never took the lock"
(cd "$work/b" && exec env --default-signal=INT "$tools/Vellmsgs" 1 </dev/null >"$work/broken.out" 2>&1) &
waiting=$!
wait_for grep -q "Adjusted Total" "$work/broken.out" || fail "the run never showed its totals"
sleep 0.5
kill -0 $waiting 2>/dev/null || fail "the run did not wait for the lock: $(cat "$work/broken.out")"
kill -INT $waiting
status=0
wait_for sh -c "! kill -0 $waiting 2>/dev/null" || fail "the break key did not end the wait"
wait $waiting || status=$?
[ $status -eq 255 ] || fail "the broken-off run ended with $status: $(cat "$work/broken.out")"
grep -q '\^C' "$work/broken.out" || fail "no ^C on the broken-off run's screen"
[ "$(posts "$work/a")" -eq "$total" ] || fail "the broken-off run saved"
echo "the break key while the other machine holds the lock: 255, nothing saved"

# A holder killed on one machine while the other waits: the waiting run
# then saves.
(cd "$work/b" && exec "$tools/Vellmsgs" 1 </dev/null >"$work/waiting.out" 2>&1) &
waiting=$!
wait_for grep -q "Adjusted Total" "$work/waiting.out" || fail "the waiting run never showed its totals"
sleep 0.5
kill -0 $waiting 2>/dev/null || fail "the run did not wait for the lock: $(cat "$work/waiting.out")"
[ "$(posts "$work/a")" -eq "$total" ] || fail "a run saved while the other machine held the lock"
kill -KILL $holder
wait $holder 2>/dev/null || true
wait_for sh -c "! kill -0 $waiting 2>/dev/null" || fail "the lock of the killed holder was never freed"
status=0
wait $waiting || status=$?
[ $status -eq 0 ] || fail "the waiting run ended with $status: $(cat "$work/waiting.out")"
[ "$(posts "$work/a")" -eq $((total + 1)) ] || fail "the waiting run's amount did not land"
echo "a holder killed on one machine: the run waiting on the other saved"
echo "PASSED"
