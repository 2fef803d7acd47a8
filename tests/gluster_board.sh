#!/usr/bin/env bash
# A board shared by two machines over GlusterFS: the server (glusterd and
# one brick) and the two clients (the FUSE mounts of the one volume) each
# in a network namespace of its own, joined by a bridge (gluster refuses
# loopback addresses), so that one machine's link can be cut. Everything
# runs in private namespaces (mount, network, processes) and goes when the
# test ends.
#   Usage: gluster_board.sh TOOL-DIR
# TOOL-DIR holds Vellmsgs and lock_holder. Needs root and /dev/fuse, as CI
# has: without them the test is skipped (status 77); where a program it
# needs is missing it fails. It never passes unseen.
# Cases: many runs at once on both mounts, every amount landing and every
# run ending with 0; the break key while the other mount holds the lock;
# a holder killed on one mount while the other waits; one machine's link
# cut and restored during many runs at once on both, no run reporting a
# save it did not make and none outlasting its longest wait by more than
# 15 s; a save stopped right after its reading while its machine is cut
# off and the other machine saves, which saves nothing once it is
# continued; a run whose request for the lock goes out as its machine is
# cut off, which ends at its bound, or killed or terminated, at once, and
# leaves the lock free.
# For the benchmark (bench/run.sh --gluster): with GLUSTER_BOARD_RUN set,
# that command runs instead of the cases, with the two mount points after
# its words, within GLUSTER_BOARD_TIME seconds (400 unless set), with the
# process ids holding the server's and the clients' network namespaces in
# GLUSTER_BOARD_MACHINES.
set -euo pipefail

tools=$(realpath "${1:?usage: gluster_board.sh TOOL-DIR}")
here=$(dirname "$0")
source "$here/board_namespaces.sh"
source "$here/board_cases.sh"

board_needs "the GlusterFS board" glusterd gluster glusterfs nft strace
board_private_namespaces "${GLUSTER_BOARD_TIME:-400}" "$0" "$@"

board_work_directory gluster-board
server_pid=""
# The mounts and the volume go first; every process left (glusterd, the
# brick, the clients, the machines' namespaces) ends with this namespace's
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

# Mounts the volume on machine $1, at $work/$1.
mount_on() {
  on_machine "$1" glusterfs --volfile-server=10.213.7.1 --volfile-id=board --entry-timeout=0 --attribute-timeout=0 \
    --negative-timeout=0 --log-file="$work/$1.log" "$work/$1"
}
# What an operator does about a hung client: its mount's FUSE connection
# aborted (every request under way there ends, failed), and the volume
# mounted again. Machine $1's.
abort_and_mount_again() {
  local connection
  mountpoint -q /sys/fs/fuse/connections || mount -t fusectl fusectl /sys/fs/fuse/connections
  # Its number is the mount's device's, read without a look at the mount.
  connection=$(awk -v at="$work/$1" '$5 == at { split($3, device, ":"); print device[2] }' /proc/self/mountinfo)
  [ -n "$connection" ] || fail "no mount at $work/$1"
  echo 1 >"/sys/fs/fuse/connections/$connection/abort"
  umount -l "$work/$1"
  mount_on "$1"
  for _ in $(seq 100); do mountpoint -q "$work/$1" && return 0; sleep 0.1; done
  fail "the volume was not mounted again on $1"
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
# a silent client, dropping its locks; no request waits longer than 90 s
# for its answer (README's advice).
for setting in "network.ping-timeout 5" "network.frame-timeout 90" "server.keepalive-time 2" "server.keepalive-interval 1" \
  "server.keepalive-count 2" "server.tcp-user-timeout 4"; do
  # shellcheck disable=SC2086
  gluster --mode=script volume set board $setting >/dev/null
done
gluster --mode=script volume start board >/dev/null
for mount_point in a b; do mount_on "$mount_point"; done
for _ in $(seq 100); do mountpoint -q "$work/a" && mountpoint -q "$work/b" && break; sleep 0.1; done
mountpoint -q "$work/a" && mountpoint -q "$work/b" || fail "the volume was not mounted"

# Whether task $1 has ended, reaped or not (an orphan's end may wait for
# this namespace's first process, which reaps only its own child).
ended_or_zombie() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ] || [ ! -e "/proc/$1" ]; }
# Whether process $2 has ended and been reaped within $1 seconds.
gone_within() {
  local tenths
  for tenths in $(seq $(($1 * 10))); do
    [ -e "/proc/$2" ] || return 0
    sleep 0.1
  done
  return 1
}

# A run on a whose blocking request for the lock, b holding it, goes out
# just after a's link is cut (strace holds the run back for 2 s once its
# try has found the lock held, and the cut comes 1 s into them): a request
# that the server never answers keeps whatever made it inside the kernel,
# for good. $1 says how the run ends: at its bound (VELL_LOCK_WAIT=2, with
# 5, within 15 s of the cut; a bound shorter than the client's
# network.ping-timeout, so that the wait's bound ends it and not the
# client's giving up, which fails the request), killed (SIGKILL, 1 s
# after the request went out: reaped within 5 s), or terminated (SIGTERM,
# as a session's end or an operator's kill sends it, the same way). Each
# saves nothing, and once
# a's link is back and b's holder lets go, the lock is free: a run on b
# takes it and saves.
#   board_lock_request_cut_off bound|killed|terminated
board_lock_request_cut_off() {
  local how=$1 holder tracer run before status cut_at took_ms request left_open
  (cd "$work/b" && exec "$tools/lock_holder") &
  holder=$!
  wait_for test -e "$work/b/held" || fail "the lock holder on b never took the lock"
  before=$(posts "$work/b")
  # The last case's screen and trace go first: a look at them would find
  # that run.
  rm -f "$work/cut_request.out" "$work/cut_request.trace"
  (cd "$work/a" && exec env ASAN_OPTIONS=detect_leaks=0 VELL_LOCK_WAIT=2 strace -f -q -o "$work/cut_request.trace" \
    -P Status.Lck -P "$work/a/Status.Lck" -e trace=fcntl -e inject=fcntl:delay_exit=2000000:when=1 \
    "$tools/Vellmsgs" 1 </dev/null >"$work/cut_request.out" 2>&1) &
  tracer=$!
  wait_for grep -q "Adjusted Total" "$work/cut_request.out" || fail "the run on a never showed its totals"
  run=$(tr -d " " </proc/$tracer/task/$tracer/children)
  [ -n "$run" ] || fail "no run under strace"
  sleep 1
  cut_off a
  cut_at=$(date +%s%N)
  if [ "$how" != bound ]; then
    local signal=$([ "$how" = killed ] && echo KILL || echo TERM)
    wait_for grep -q F_OFD_SETLKW "$work/cut_request.trace" || fail "the run's request never went out"
    sleep 1
    kill -$signal "$run"
    cut_at=$(date +%s%N)
    gone_within 5 "$run" || fail "a run $how while its machine was cut off was not reaped within 5 s"
    grep -q "^$run  *+++ killed by SIG$signal" "$work/cut_request.trace" || fail "the run ended otherwise: $(cat "$work/cut_request.trace")"
  else
    gone_within 15 "$run" || fail "a run whose machine was cut off did not end within 15 s of the cut"
    grep -q "^$run  *+++ exited with 5 +++" "$work/cut_request.trace" ||
      fail "the run ended otherwise: $(cat "$work/cut_request.out" "$work/cut_request.trace")"
    grep -q "Runtime error 005 at 0000:0120\." "$work/cut_request.out" || fail "no report of the wait's end: $(cat "$work/cut_request.out")"
  fi
  took_ms=$((($(date +%s%N) - cut_at) / 1000000))
  request=$(awk '/F_OFD_SETLKW/ { print $1; exit }' "$work/cut_request.trace")
  [ -n "$request" ] || fail "the run's request never went out: $(cat "$work/cut_request.trace")"
  # Left behind in the kernel, it holds the lock file alone: no output,
  # pipe or terminal that a batch file would wait on (a run killed with
  # SIGKILL has no say in what it leaves).
  if [ "$how" != killed ] && ! ended_or_zombie "$request"; then
    left_open=$(ls "/proc/$request/fd")
    [ "$left_open" = "$(ls "/proc/$request/fd" | head -1)" ] &&
      [ "$(readlink "/proc/$request/fd/$left_open")" = "$work/a/Status.Lck" ] ||
      fail "the request left behind holds more than the lock file: $(ls -l "/proc/$request/fd")"
  fi
  # What the run left behind in the kernel stays there, untraced.
  kill -KILL $tracer
  wait $tracer 2>/dev/null || true
  reconnect a
  [ "$(posts "$work/b")" -eq "$before" ] || fail "the run whose machine was cut off saved"
  touch "$work/b/release"
  wait $holder || fail "the lock holder on b failed"
  rm -f "$work/b/held" "$work/b/release"
  status=0
  (cd "$work/b" && VELL_LOCK_WAIT=30 timeout 60 "$tools/Vellmsgs" 1 </dev/null >"$work/after_cut.out" 2>&1) || status=$?
  [ $status -eq 0 ] || fail "the lock was not free once a was back (status $status): $(cat "$work/after_cut.out")"
  [ "$(posts "$work/b")" -eq $((before + 1)) ] || fail "the run after the cut did not save"
  # A's client may hang on that request for good (GlusterFS 10 loses its
  # answer once it was interrupted): the operator's remedy ends it, and
  # with it the child the run left behind.
  abort_and_mount_again a
  wait_for ended_or_zombie "$request" || fail "the run's request outlived the aborted connection"
  until_a_reads $((before + 1)) || fail "machine a never read the board again"
  echo "a lock request cut off, the run $how: ended within $took_ms ms (of the cut, or of the kill), nothing saved," \
    "the lock free once a was back"
}

if [ -n "${GLUSTER_BOARD_RUN:-}" ]; then
  status=0
  # The machines' namespaces, by their holders' process ids, for a command
  # that changes their links.
  GLUSTER_BOARD_MACHINES="$server_pid $a_pid $b_pid" $GLUSTER_BOARD_RUN "$work/a" "$work/b" || status=$?
  exit $status
fi

board_many_runs_at_once 16 25
board_break_key_while_the_other_holds_the_lock
board_holder_killed_while_the_other_waits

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
      timeout 75 "$tools/Vellmsgs" 1 </dev/null >"$work/cut.$loop.$run.out" 2>&1 || status=$?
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
  [ "$status" -ne 124 ] || fail "a run was still going after 75 s, its longest wait and 15 s more: $(cat "$out")"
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

# A save stopped right after its reading under the lock (as it would make
# Status.Tmp, which follows the closing of Status.Dat: the making is
# answered as interrupted, which the save tries again once continued), while its
# machine is cut off: the server gives a up and drops that lock, and b
# saves ten times; a's link comes back, and another process on a looks at
# Status.Dat until a's client has reconnected, as the other nodes there
# would. Continued, the stopped save finds that another machine has saved,
# and saves nothing.
before=$(posts "$work/b")
(cd "$work/a" && exec env ASAN_OPTIONS=detect_leaks=0 strace -qq -o "$work/stop.trace" -P Status.Tmp \
  -P "$work/a/Status.Tmp" -e trace=openat -e inject=openat:error=EINTR:signal=SIGSTOP:when=1 \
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
# Its check before the rename stopped it (the lock, or the file), no other
# failure on the way.
grep -q -e " at 0000:0188\." -e " at 0000:0190\." "$work/stopped.out" ||
  fail "the stopped save failed elsewhere than at its check: $(cat "$work/stopped.out")"
[ "$(posts "$work/b")" -eq $((before + 10)) ] || fail "the stopped save put back its old record: $(posts "$work/b")"
[ ! -e "$work/b/Status.Tmp" ] || fail "the stopped save left Status.Tmp"
echo "a save stopped after its reading while b saved: ended with $status, b's ten amounts kept" \
  "($(grep -ho "Runtime error [0-9]* at [0-9A-F:]*" "$work/stopped.out"))"
board_lock_request_cut_off bound
board_lock_request_cut_off killed
board_lock_request_cut_off terminated
echo "PASSED"
