#!/usr/bin/env bash
# A board shared by two machines over GlusterFS: the server (glusterd and
# one brick) and the two clients (the FUSE mounts of the one volume) each
# in a network namespace of its own, joined by a bridge (gluster refuses
# loopback addresses), so that one machine's link can be cut. Everything
# runs in private namespaces (mount, network, processes) and goes when the
# test ends.
#   Usage: gluster_board.sh TOOL-DIR
# TOOL-DIR holds Vellmsgs and lock_holder. Needs root and /dev/fuse, as CI
# has; where they are missing the test fails, it never passes unseen.
# Cases: many runs at once on both mounts, every amount landing and every
# run ending with 0; the break key while the other mount holds the lock;
# a holder killed on one mount while the other waits; one machine's link
# cut and restored during many runs at once on both, no run reporting a
# save it did not make; a save stopped right after its reading while its
# machine is cut off and the other machine saves, which saves nothing once
# it is continued.
set -euo pipefail

tools=$(realpath "${1:?usage: gluster_board.sh TOOL-DIR}")
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

if [ -z "${GLUSTER_BOARD_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || fail "the GlusterFS board needs root (glusterd, FUSE mounts)"
  [ -c /dev/fuse ] || fail "no /dev/fuse for the GlusterFS mounts"
  for program in glusterd gluster glusterfs ip nft strace unshare nsenter; do
    command -v "$program" >/dev/null || fail "$program is missing (scripts/install-packages.sh)"
  done
  # A private process namespace: every daemon gluster starts ends with it,
  # when the time is up, and as well when the test itself is killed (the
  # namespace's first process dies with unshare).
  # unshare lets SIGTERM and SIGINT pass, so they end it here; a kill
  # that cannot be caught ends it with this shell (its death signal).
  export GLUSTER_BOARD_INSIDE=1
  setpriv --pdeathsig KILL unshare --mount --propagation private --net --pid --fork --mount-proc --kill-child \
    timeout -k 10 400 bash "$0" "$@" &
  namespaces=$!
  trap 'kill -KILL $namespaces 2>/dev/null; exit 143' TERM INT HUP
  status=0
  wait $namespaces || status=$?
  exit $status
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

# The machines' network namespaces, each held by a sleeping process, on a
# bridge in this one: the server 10.213.7.1, machine a .2, machine b .3.
ip link set lo up
ip link add board type bridge
ip link set board up
own_net=$(readlink /proc/self/ns/net)
holders=()
# Makes the namespace of machine $1 with address $2; its holder's pid in
# the variable named $1.
make_machine() {
  unshare --net sleep 1000 &
  local pid=$!
  holders+=("$pid")
  # The pair's far end goes into that namespace only once the process has
  # made it: until then its namespace is still this one.
  for _ in $(seq 500); do
    [ "$(readlink /proc/$pid/ns/net 2>/dev/null)" != "$own_net" ] && break
    sleep 0.01
  done
  [ "$(readlink /proc/$pid/ns/net)" != "$own_net" ] || fail "the network namespace of $1 was not made"
  ip link add "to-$1" type veth peer name net0 netns "$pid"
  ip link set "to-$1" master board up
  nsenter --net=/proc/$pid/ns/net ip link set lo up
  nsenter --net=/proc/$pid/ns/net ip addr add "$2/24" dev net0
  nsenter --net=/proc/$pid/ns/net ip link set net0 up
  printf -v "$1" %s "$pid"
}
make_machine server_pid 10.213.7.1
make_machine a_pid 10.213.7.2
make_machine b_pid 10.213.7.3
server() { nsenter --net=/proc/$server_pid/ns/net "$@"; }
on_machine() {
  local pid
  pid=$([ "$1" = a ] && echo "$a_pid" || echo "$b_pid")
  shift
  nsenter --net=/proc/$pid/ns/net "$@"
}
# Cuts machine $1 off, as an operator's network fails: everything in and
# out on its link dropped, by a table in its own namespace alone.
cut_off() {
  on_machine "$1" nft -f - <<'RULES'
table inet board_cut {
  chain in { type filter hook input priority 0; iifname "net0" drop; }
  chain out { type filter hook output priority 0; oifname "net0" drop; }
}
RULES
}
reconnect() { on_machine "$1" nft delete table inet board_cut; }
# Waits up to 60 s until machine a's client, reconnected, reads the
# counter $1 from Status.Dat, as a process there that looks at it would.
until_a_reads() {
  for _ in $(seq 600); do
    [ "$(posts "$work/a" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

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
# A client gives up on a silent server within seconds, and the server on
# a silent client, dropping its locks.
for setting in "network.ping-timeout 5" "server.keepalive-time 2" "server.keepalive-interval 1" \
  "server.keepalive-count 2" "server.tcp-user-timeout 4"; do
  # shellcheck disable=SC2086
  gluster --mode=script volume set board $setting >/dev/null
done
gluster --mode=script volume start board >/dev/null
for mount_point in a b; do
  on_machine $mount_point glusterfs --volfile-server=10.213.7.1 --volfile-id=board --entry-timeout=0 --attribute-timeout=0 \
    --negative-timeout=0 --log-file="$work/$mount_point.log" "$work/$mount_point"
done
for _ in $(seq 100); do mountpoint -q "$work/a" && mountpoint -q "$work/b" && break; sleep 0.1; done
mountpoint -q "$work/a" && mountpoint -q "$work/b" || fail "the volume was not mounted"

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
wait $(jobs -p | grep -v -x -F "${holders[@]/#/-e}")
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

# Machine a's link cut for 15 s and restored while many runs at once save
# on both machines: once a's client has given up on its server, its runs
# fail at once. A run that ends with 0 has its amount landed; one that
# ends otherwise saved nothing, unless its failure came at the rename or
# after it (the rename's answer lost on the way back: it may have landed).
before=$(posts "$work/b")
cut_loops=8
cut_runs=25
cut_jobs=()
for loop in $(seq $cut_loops); do
  mount_point=$([ $((loop % 2)) -eq 0 ] && echo a || echo b)
  (
    cd "$work/$mount_point"
    for run in $(seq $cut_runs); do
      status=0
      timeout 120 "$tools/Vellmsgs" 1 </dev/null >"$work/cut.$loop.$run.out" 2>&1 || status=$?
      echo $status >"$work/cut.$loop.$run.status"
    done
  ) &
  cut_jobs+=($!)
done
# The cut once the runs are under way.
ended() { [ "$(find "$work" -maxdepth 1 -name 'cut.*.status' | wc -l)" -ge "$1" ]; }
wait_for ended 16 || fail "the runs never got under way"
cut_off a
sleep 15
reconnect a
wait "${cut_jobs[@]}"
saved=0 failed=0 uncertain=0 not_found=0
for status_file in "$work"/cut.*.status; do
  out=${status_file%.status}.out
  status=$(cat "$status_file")
  [ "$status" -ne 124 ] || fail "a run was still going after 120 s: $(cat "$out")"
  if grep -q "could not find the Status.Dat file" "$out"; then
    not_found=$((not_found + 1))
  elif [ "$status" -eq 0 ]; then
    saved=$((saved + 1))
  else
    failed=$((failed + 1))
    grep -q -e " at 0000:0170\." -e " at 0000:0178\." "$out" && uncertain=$((uncertain + 1))
  fi
done
landed=$(($(posts "$work/b") - before))
until_a_reads $((before + landed)) || fail "machine a's client never reconnected after the cut"
echo "a cut during many runs: $((cut_loops * cut_runs)) runs, $saved saved, $failed failed" \
  "($uncertain at the rename or after it), $not_found not found; $landed amounts landed"
grep -h "Runtime error" "$work"/cut.*.out | sort | uniq -c
[ "$not_found" -eq 0 ] || fail "$not_found runs showed the not-found screen while Status.Dat was there"
[ "$landed" -ge "$saved" ] || fail "$((saved - landed)) runs ended with 0 but their amounts were lost"
[ "$landed" -le $((saved + uncertain)) ] || fail "$((landed - saved - uncertain)) runs reported a failure but saved"

# A save stopped right after its reading under the lock, while its
# machine is cut off: the server gives a up and drops that lock, and b
# saves ten times; a's link comes back, and another process on a looks at
# Status.Dat until a's client has reconnected, as the other nodes there
# would. Continued, the stopped save finds that another machine has saved,
# and saves nothing.
before=$(posts "$work/b")
(cd "$work/a" && exec env ASAN_OPTIONS=detect_leaks=0 strace -qq -o "$work/stop.trace" -P Status.Tmp \
  -P "$work/a/Status.Tmp" -e trace=unlink -e inject=unlink:signal=SIGSTOP:when=1 \
  "$tools/Vellmsgs" 1 </dev/null >"$work/stopped.out" 2>&1) &
tracer=$!
wait_for grep -qs "stopped by SIGSTOP" "$work/stop.trace" || fail "the save was never stopped: $(cat "$work/stop.trace")"
stopped=$(cat /proc/$tracer/task/$tracer/children)
[ -n "$stopped" ] || fail "no stopped save under strace"
cut_off a
for _ in $(seq 10); do
  (cd "$work/b" && timeout 60 "$tools/Vellmsgs" 1 </dev/null >"$work/other.out" 2>&1) ||
    fail "a save on b failed while a was cut off: $(cat "$work/other.out")"
done
[ "$(posts "$work/b")" -eq $((before + 10)) ] || fail "b's saves did not land"
reconnect a
until_a_reads $((before + 10)) || fail "machine a's client never reconnected"
kill -CONT "$stopped"
status=0
wait $tracer || status=$?
[ $status -ne 0 ] || fail "the stopped save ended with 0: $(cat "$work/stopped.out")"
[ "$(posts "$work/b")" -eq $((before + 10)) ] || fail "the stopped save put back its old record: $(posts "$work/b")"
[ ! -e "$work/b/Status.Tmp" ] || fail "the stopped save left Status.Tmp"
echo "a save stopped after its reading while b saved: ended with $status, b's ten amounts kept" \
  "($(grep -ho "Runtime error [0-9]* at [0-9A-F:]*" "$work/stopped.out"))"
echo "PASSED"
