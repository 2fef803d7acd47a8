#!/usr/bin/env bash
# A board shared over NFSv3, NFSv4.2 and SMB 3.1.1 by machines with kernels
# of their own: three qemu guests (tests/board_guests.sh) on a bridge in
# private namespaces of this test, a server (knfsd and Samba over one
# tmpfs) and machines a and b, each mounting the board three ways. The
# tools go in statically linked, built from SOURCE-DIR into the cache
# folder beside the build, where the guests' image is kept as well
# (tests/guest_image.sh; only a machine without it makes it).
#   Usage: network_board.sh SOURCE-DIR BUILD-DIR
# Needs root and /dev/net/tun, without which it is skipped (status 77),
# and qemu, mmdebstrap and the network to Debian's mirrors for the first
# image, without which it fails: it never passes unseen.
# Cases, on each protocol, the protocols' boards on the same guests: many
# saves at once on both machines and on the server's own disk, in several
# tries, one board at a time, each amount landing and each run ending
# with 0; then saves that take no lock, which must lose amounts (else the
# set-up could not show a lost one); machine a cut off for 30 s
# (one cut for every protocol's board) during many saves on both
# machines, every run either landing and ending with 0 or saving nothing
# and ending otherwise, and none past its bound; over SMB, a save over a
# mount with the client's leases refused with a word on how to mount the
# board, nothing saved.
# NETWORK_BOARD_PROTOCOLS (default "nfs3 nfs4 smb"), NETWORK_BOARD_TRIES
# (default 3), NETWORK_BOARD_RUNS (the runs of each loop of a try, 4 loops
# on each machine and 2 on the server; default 4) and NETWORK_BOARD_CASES
# (default "contention cut leases") narrow or widen a run by hand;
# NETWORK_BOARD_SMB_OPTIONS adds to the SMB mount's options.
# NETWORK_BOARD_DELAY (a netem delay, such as 150ms) holds each packet
# that a guest sends that long, and NETWORK_BOARD_BUSY (a number) keeps
# that many busy loops going on each guest, as a loaded host slows them:
# by hand, saves that take seconds each, without loading this machine.
set -euo pipefail

source_dir=$(realpath "${1:?usage: network_board.sh SOURCE-DIR BUILD-DIR}")
build_dir=$(realpath "${2:?usage: network_board.sh SOURCE-DIR BUILD-DIR}")
here=$(dirname "$(realpath "$0")")
source "$here/board_namespaces.sh"
source "$here/board_guests.sh"

cache=${NETWORK_BOARD_CACHE:-$(dirname "$build_dir")/build-guests}
# The test ends when the one that started it ends, even by a kill that
# gives it no word (ctest's own, say): the signal ends the making of the
# image (tests/guest_image.sh ends with this shell) or the private
# namespaces, guests and all (board_private_namespaces).
if [ -z "${BOARD_NAMESPACES_INSIDE:-}" ] && [ -z "${NETWORK_BOARD_PARENT_WATCHED:-}" ]; then
  export NETWORK_BOARD_PARENT_WATCHED=1
  exec setpriv --pdeathsig TERM bash "$0" "$@"
fi
if [ -z "${BOARD_NAMESPACES_INSIDE:-}" ]; then
  # A machine that cannot run it at all is skipped, as the other board
  # tests skip one without root or /dev/fuse (status 77); a program that
  # scripts/install-packages.sh --guests installs, missing, fails it.
  [ "$(id -u)" -eq 0 ] || skip "the network board needs root (its bridge, taps and guests)"
  [ -c /dev/net/tun ] || skip "no /dev/net/tun for the guests' taps"
  for program in qemu-system-x86_64 mmdebstrap busybox mkfs.ext4 cpio ip unshare setpriv timeout cmake ninja; do
    command -v "$program" >/dev/null || fail "$program is missing (scripts/install-packages.sh --guests)"
  done
  # Outside the private namespaces, which have no network: the image, and
  # the tools linked statically (the guests have no C++ library of the
  # build's).
  image=$(bash "$here/guest_image.sh" "$cache") || fail "the guests' image could not be made"
  # A tools build made for another checkout (a cache folder copied or
  # moved along with its checkout) is one that cmake refuses: it goes.
  made_for=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache/tools/CMakeCache.txt" 2>/dev/null || true)
  [ -z "$made_for" ] || [ "$made_for" = "$source_dir" ] || rm -rf "$cache/tools"
  cmake -S "$source_dir" -B "$cache/tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_RELEASE=ON >/dev/null ||
    fail "the static tools could not be configured"
  cmake --build "$cache/tools" --target Vellmsgs >/dev/null || fail "the static tools could not be built"
  export NETWORK_BOARD_IMAGE=$image
fi
board_private_namespaces "${NETWORK_BOARD_TIME:-1200}" "$0" "$@"

board_work_directory network-board
share=$work/share
# By hand, NETWORK_BOARD_LOGS=FOLDER keeps the guests' logs and the runs'
# results there.
if [ -n "${NETWORK_BOARD_LOGS:-}" ]; then
  trap 'mkdir -p "$NETWORK_BOARD_LOGS" && cp -r "$share"/*.log "$share"/*.console "$share"/results "$share"/commands "$NETWORK_BOARD_LOGS/"' EXIT
fi
mkdir -p "$share/results"
cp "$cache/tools/Vellmsgs" "$here/guest_runs.sh" "$here/guest_unlocked_add.pl" "$share/"
started=$SECONDS
guests_start "$NETWORK_BOARD_IMAGE" "$share"
echo "guests up after $((SECONDS - started)) s"

# The board folders of the server, one for each protocol, and each
# machine's mounts of them, both machines at once; the mount options are
# those README gives.
declare -A mount_options=(
  [nfs3]="-t nfs -o vers=3 server:/srv/board/nfs3"
  [nfs4]="-t nfs -o vers=4.2 server:/srv/board/nfs4"
  [smb]="-t cifs -o vers=3.1.1,nolease,echo_interval=10,username=root,password=board${NETWORK_BOARD_SMB_OPTIONS:+,$NETWORK_BOARD_SMB_OPTIONS} //server/board"
)
# The SMB board once more on machine a, mounted with the client's leases
# (without nolease), which the tools refuse.
smb_leases_mount="-t cifs -o vers=3.1.1,username=root,password=board //server/board"
protocols=${NETWORK_BOARD_PROTOCOLS:-nfs3 nfs4 smb}
tries=${NETWORK_BOARD_TRIES:-3}
runs_per_loop=${NETWORK_BOARD_RUNS:-4}
for protocol in $protocols; do
  [ -n "${mount_options[$protocol]:-}" ] || fail "no protocol $protocol (nfs3, nfs4, smb)"
done
on_guest server "mkdir -p /srv/board/nfs3 /srv/board/nfs4 /srv/board/smb" || fail "no board folders on the server"
mounts=""
for protocol in $protocols; do
  mounts+="mkdir -p /mnt/$protocol && mount ${mount_options[$protocol]} /mnt/$protocol && "
done
on_guests "a b" "${mounts}true" || fail "the machines could not mount the boards"
if [[ " $protocols " == *" smb "* ]]; then
  # shellcheck disable=SC2086
  on_guest a "mkdir -p /mnt/smb-leases && mount $smb_leases_mount /mnt/smb-leases" ||
    fail "machine a could not mount smb with leases"
fi
echo "mounted after $((SECONDS - started)) s"
if [ -n "${NETWORK_BOARD_DELAY:-}" ]; then
  on_guests "server a b" "modprobe sch_netem && tc qdisc add dev eth0 root netem delay $NETWORK_BOARD_DELAY" ||
    fail "the guests' packets could not be delayed"
fi
if [ "${NETWORK_BOARD_BUSY:-0}" -gt 0 ]; then
  on_guests "server a b" "for _ in \$(seq $NETWORK_BOARD_BUSY); do setsid bash -c 'while :; do :; done' </dev/null >/dev/null 2>&1 & done" ||
    fail "the guests' busy loops did not start"
fi

# The server's folder of PROTOCOL's board.
server_folder() { echo "/srv/board/$1"; }

# Makes board folder NAME in PROTOCOL's share, with a Status.Dat of nought
# counters, on the server.
new_board() {
  on_guest server "cd $(server_folder "$1") && mkdir $2 && head -c 5666 /dev/zero >$2/Status.Dat" ||
    fail "board $2 could not be made"
}
# The posts counter of board NAME of PROTOCOL, read on the server.
server_posts() { on_guest server "od -An -t u2 -j 5442 -N 2 $(server_folder "$1")/$2/Status.Dat | tr -d ' '"; }

# Makes board NAME of PROTOCOL and readies LOOPS loops of RUNS saves at
# once on each of the MACHINES there, the server's in its own folder, each
# run killed after BOUND s, the save given after the machines' word
# (Vellmsgs 1 unless given); they start at go, the results under
# $share/results/NAME.
#   ready_runs PROTOCOL NAME BOUND "MACHINE:LOOPS:RUNS..." [SAVE...]
ready_runs() {
  local protocol=$1 name=$2 bound=$3 machines=$4 entry machine loops runs folder
  shift 4
  new_board "$protocol" "$name"
  for entry in $machines; do
    IFS=: read -r machine loops runs <<<"$entry"
    folder=/mnt/$protocol/$name
    [ "$machine" = server ] && folder=$(server_folder "$protocol")/$name
    on_guest "$machine" "setsid bash /share/guest_runs.sh $name $folder $loops $runs $bound $* >/dev/null 2>&1 &" ||
      fail "the runs on $machine did not start"
  done
}
# Starts the runs readied for the boards NAME...
go() {
  local name
  for name in "$@"; do touch "$share/go.$name"; done
}
# Waits until the runs of board NAME on each of the MACHINES have ended,
# at most SECONDS after the call.
#   wait_for_runs NAME SECONDS MACHINE...
wait_for_runs() {
  local name=$1 until=$((SECONDS + $2)) machine
  shift 2
  for machine in "$@"; do
    while [ ! -e "$share/results/$name/$machine.done" ] && [ $SECONDS -lt $until ]; do sleep 0.1; done
    [ -e "$share/results/$name/$machine.done" ] || fail "the runs of $name on $machine never ended"
  done
}
# The runs of board NAME that ended so far.
runs_ended() { cat "$share/results/$1"/*.[0-9]* 2>/dev/null | wc -l; }

# Counts the runs of board NAME of PROTOCOL: how many ended with 0 (their
# amount to be in the file), how many otherwise (none of them to be), and
# how many of those at the rename or after it (the rename's answer lost on
# the way back: it may have landed), and how many were killed at their
# bound; the longest run; the counter as the server reads it; a line of
# them, and each failure's report with its number of runs.
#   count_runs PROTOCOL NAME
count_runs() {
  local protocol=$1 name=$2 results=$share/results/$2 longest
  read -r runs saved not_found killed uncertain longest < <(cat "$results"/*.[0-9]* | awk '
    { runs++ }
    $1 == 0 && NF == 2 { saved++ }
    $NF == "not-found" { not_found++ }
    $1 == 137 { killed++ }
    $NF == "0000:0170" || $NF == "0000:0178" { uncertain++ }
    $2 > longest { longest = $2 }
    END { print runs + 0, saved + 0, not_found + 0, killed + 0, uncertain + 0, longest + 0 }')
  failed=$((runs - saved - not_found))
  landed=$(server_posts "$protocol" "$name")
  lost=$((saved > landed ? saved - landed : 0))
  echo "$name: $runs runs, $saved ended 0, $failed failed ($uncertain at the rename or after it)," \
    "$not_found not found, $killed past their bound, the longest $((longest / 1000)).$((longest % 1000 / 100)) s;" \
    "$landed landed, $lost lost"
  cat "$results"/*.[0-9]* | awk '!($1 == 0 && NF == 2) { $2 = ""; print }' | sort | uniq -c | sed 's/^/    /'
  { cat "$results"/*.kernel 2>/dev/null || true; } | sed 's/^\[[ 0-9.]*\] //' | sort | uniq -c | sed 's/^/    kernel: /'
}

cases=${NETWORK_BOARD_CASES:-contention cut leases}
faults=()
# Many saves at once on both machines and on the server's own disk, one
# protocol's board at a time: under TCG the guests' processors are the
# bottleneck, and three boards' saves at once took each of them several
# seconds a save, 10 nodes waiting out most of the lock's 60 s. Then, on
# every protocol's board at once, 5 loops of saves that take no lock (2
# on each machine, 1 on the server), each a program that makes
# unlocked_saves in a row, which must lose amounts: fewer land than the
# programs made.
unlocked_saves=20
contention="a:4:$runs_per_loop b:4:$runs_per_loop server:2:$runs_per_loop"
# A protocol that failed a try is not tried again: the test has failed
# already, and a failing protocol's runs may each wait out their bound.
declare -A failed_before=()
if [[ " $cases " == *" contention "* ]]; then
  for try in $(seq "$tries"); do
    for protocol in $protocols; do
      name=$protocol-contention-$try
      if [ -n "${failed_before[$protocol]:-}" ]; then
        echo "$name: not tried, as $protocol failed a try"
        continue
      fi
      ready_runs "$protocol" "$name" 120 "$contention"
      go "$name"
      wait_for_runs "$name" 600 a b server
      count_runs "$protocol" "$name"
      faults_before=${#faults[@]}
      [ "$failed" -eq 0 ] || faults+=("$name: $failed runs failed")
      [ "$not_found" -eq 0 ] || faults+=("$name: $not_found runs showed the not-found screen")
      [ "$landed" -eq "$saved" ] || faults+=("$name: $saved runs ended with 0, $landed amounts landed")
      [ ${#faults[@]} -eq "$faults_before" ] || failed_before[$protocol]=1
    done
    echo "    try $try after $((SECONDS - started)) s"
  done
  boards=()
  for protocol in $protocols; do
    ready_runs "$protocol" "$protocol-no-lock" 120 "a:2:1 b:2:1 server:1:1" perl /share/guest_unlocked_add.pl $unlocked_saves
    boards+=("$protocol-no-lock")
  done
  go "${boards[@]}"
  for protocol in $protocols; do
    name=$protocol-no-lock
    wait_for_runs "$name" 600 a b server
    count_runs "$protocol" "$name" >/dev/null
    made=$(on_guest server "cat $(server_folder "$protocol")/$name/Made.* | awk '{ made += \$1 } END { print made + 0 }'")
    echo "$name: $landed of $made saves without a lock landed; $saved of $runs loops ended 0"
    [ "$saved" -eq "$runs" ] || faults+=("$name: $failed loops of saves without a lock failed")
    [ "$made" -gt 0 ] && [ "$landed" -lt "$made" ] ||
      faults+=("$name: saves without a lock lost nothing: the set-up cannot show a loss")
  done
  echo "    the saves without a lock after $((SECONDS - started)) s"
fi

# Over an SMB mount with the client's leases a save ends with 162 at the
# mount's site, saying how to mount the board, and saves nothing.
if [[ " $protocols " == *" smb "* && " $cases " == *" leases "* ]]; then
  name=smb-leases
  new_board smb "$name"
  refused=$(on_guest a "cd /mnt/smb-leases/$name && { /share/Vellmsgs 1 </dev/null 2>&1; echo \"status \$?\"; }" || true)
  landed=$(server_posts smb "$name")
  echo "$name: $(grep -ao -e 'Runtime error [0-9]* at [0-9A-F:]*' -e 'status [0-9]*' <<<"$refused" | tr '\n' ' ')$landed landed"
  grep -q 'Runtime error 162 at 0000:01A8' <<<"$refused" || faults+=("$name: no 162 at 0000:01A8 over a mount with leases")
  grep -q 'Mount it with -o nolease' <<<"$refused" || faults+=("$name: the refusal did not tell how to mount the board")
  grep -qx 'status 162' <<<"$refused" || faults+=("$name: the refused run did not end with 162")
  [ "$landed" -eq 0 ] || faults+=("$name: a refused run saved its amount")
fi

# Machine a cut off for 30 s during many saves on both machines, on every
# protocol's board at once. A run that ends with 0 has its amount landed;
# one that ends otherwise saved nothing, unless it failed at the rename or
# after it; no run goes past its bound.
if [[ " $cases " == *" cut "* ]]; then
  boards=()
  for protocol in $protocols; do
    ready_runs "$protocol" "$protocol-cut" 150 "a:2:10 b:2:10"
    boards+=("$protocol-cut")
  done
  go "${boards[@]}"
  for name in "${boards[@]}"; do
    for _ in $(seq 600); do [ "$(runs_ended "$name")" -ge 6 ] && break; sleep 0.1; done
  done
  # The cut is seen to cut: a connection from machine a to the server's
  # NFS port is made before it and cannot be made during it (the attempt
  # given up after 10 s, within the cut's 30).
  reach_server="timeout 10 bash -c 'exec 3<>/dev/tcp/server/2049'"
  on_guest a "$reach_server" >/dev/null || fail "machine a could not reach the server before the cut"
  cut_off a
  send_command a "$reach_server"
  sleep 30
  await_command a "$command_path" "$reach_server" >/dev/null &&
    faults+=("machine a reached the server while cut off: the cut cut nothing")
  reconnect a
  for protocol in $protocols; do
    name=$protocol-cut
    wait_for_runs "$name" 400 a b
    count_runs "$protocol" "$name"
    [ "$killed" -eq 0 ] || faults+=("$name: $killed runs were still going after 150 s")
    [ "$not_found" -eq 0 ] || faults+=("$name: $not_found runs showed the not-found screen")
    [ "$landed" -ge "$saved" ] || faults+=("$name: $((saved - landed)) runs ended with 0 but their amounts were lost")
    [ "$landed" -le $((saved + uncertain)) ] || faults+=("$name: $((landed - saved - uncertain)) runs reported a failure but saved")
  done
  echo "    the cut after $((SECONDS - started)) s"
fi

echo "the whole run: $((SECONDS - started)) s"
[ ${#faults[@]} -eq 0 ] || fail "$(printf '\n  %s' "${faults[@]}")"
echo "PASSED"
