# The private world of a board test over a distributed file system (sourced
# by tests/*_board.sh): the test script runs once more in private
# namespaces (mount, network, processes) bounded by a time, and its server
# gets a network namespace of its own, joined to the test's by a veth pair
# (such servers refuse loopback addresses). Everything goes when the test
# ends, however it ends.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The status that tells ctest a test was skipped (SKIP_RETURN_CODE in
# tests/CMakeLists.txt): neither passed nor failed.
board_skipped=77

skip() {
  echo "SKIPPED: $*" >&2
  exit $board_skipped
}

# Skips the test on a machine that cannot run it at all, not root or
# without /dev/fuse; fails where a program named is missing, which
# scripts/install-packages.sh installs. Either way it never passes unseen.
#   board_needs WHAT PROGRAM...
board_needs() {
  local what=$1 program
  shift
  [ "$(id -u)" -eq 0 ] || skip "$what needs root (its servers, FUSE mounts)"
  [ -c /dev/fuse ] || skip "no /dev/fuse for the mounts of $what"
  for program in "$@" ip unshare nsenter setpriv timeout; do
    command -v "$program" >/dev/null || fail "$program is missing (scripts/install-packages.sh)"
  done
}

# Runs the calling script (its path and arguments given) once more in
# private namespaces, at most SECONDS long, and ends with its status;
# returns at once where it is already inside them.
#   board_private_namespaces SECONDS "$0" "$@"
board_private_namespaces() {
  [ -n "${BOARD_NAMESPACES_INSIDE:-}" ] && return 0
  local seconds=$1 namespaces status=0
  shift
  # In a private process namespace every daemon started ends with it, when
  # the time is up, and as well when the test itself is killed (the
  # namespace's first process dies with unshare). unshare lets SIGTERM and
  # SIGINT pass, so they end it here; a kill that cannot be caught ends it
  # with this shell (its death signal).
  export BOARD_NAMESPACES_INSIDE=1
  setpriv --pdeathsig KILL unshare --mount --propagation private --net --pid --fork --mount-proc --kill-child \
    timeout -k 10 "$seconds" bash "$@" &
  namespaces=$!
  trap 'kill -KILL $namespaces 2>/dev/null; exit 143' TERM INT HUP
  wait $namespaces || status=$?
  # 124 is timeout's own status for a test that it ended at its bound.
  [ $status -ne 124 ] || echo "FAILED: ended after its $seconds s, still going" >&2
  exit $status
}

# Makes the test's own directory, its path left in work, on a tmpfs over
# /run in the test's mount namespace: whatever it holds goes with the
# namespace, and a test killed leaves nothing on the host's disks.
#   board_work_directory NAME
board_work_directory() {
  mount -t tmpfs tmpfs /run
  work=/run/$1
  mkdir "$work"
}

# Makes the server's network namespace, held by a sleeping process whose id
# is left in server_pid, and the veth pair between it and this one: the
# server at NET.1, this namespace at NET.2. Commands run in the server's
# namespace through `server`.
#   board_server_namespace NET
board_server_namespace() {
  local net=$1 own_net
  unshare --net sleep 1000 &
  server_pid=$!
  # The pair's far end goes into that namespace only once the process has
  # made it: until then its namespace is still this one.
  own_net=$(readlink /proc/self/ns/net)
  for _ in $(seq 500); do
    [ "$(readlink /proc/$server_pid/ns/net 2>/dev/null)" != "$own_net" ] && break
    sleep 0.01
  done
  [ "$(readlink /proc/$server_pid/ns/net)" != "$own_net" ] || fail "the server's network namespace was not made"
  ip link set lo up
  ip link add client type veth peer name server netns $server_pid
  ip addr add "$net.2/24" dev client
  ip link set client up
  server ip link set lo up
  server ip addr add "$net.1/24" dev server
  server ip link set server up
}
server() { nsenter --net=/proc/$server_pid/ns/net "$@"; }
