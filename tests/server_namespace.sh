# Sourced by the scripts of a board shared by two machines
# (tests/gluster_board.sh, bench/ceph_board.sh). Uses the caller's fail.

# Runs the script once more with its arguments in private namespaces
# (mount, network, processes), for at most SECONDS, and ends with its
# status: every daemon it starts ends with the process namespace, when the
# time is up, and as well when the script itself is killed (the
# namespace's first process dies with unshare). unshare lets SIGTERM and
# SIGINT pass, so they end it here; a kill that cannot be caught ends it
# with this shell (its death signal). The caller marks the second run
# (an exported variable) before.
#   rerun_in_private_namespaces SECONDS SCRIPT ARGS...
rerun_in_private_namespaces() {
  local seconds=$1
  shift
  setpriv --pdeathsig KILL unshare --mount --propagation private --net --pid --fork --mount-proc --kill-child \
    timeout -k 10 "$seconds" bash "$@" &
  namespaces=$!
  trap 'kill -KILL $namespaces 2>/dev/null; exit 143' TERM INT HUP
  local status=0
  wait $namespaces || status=$?
  exit $status
}

# Inside them, a network namespace for the file system's servers, held by
# a sleeping process, joined to this one by a veth pair, this end NET.2 and
# the servers' end NET.1 (a /24).
#   start_server_namespace NET
# sets server_pid; server runs a command in that namespace.
start_server_namespace() {
  local net=$1
  unshare --net sleep 1000 &
  server_pid=$!
  # The pair's far end goes into that namespace only once the process has
  # made it: until then its namespace is still this one.
  local own_net
  own_net=$(readlink /proc/self/ns/net)
  for _ in $(seq 500); do
    [ "$(readlink /proc/$server_pid/ns/net 2>/dev/null)" != "$own_net" ] && break
    sleep 0.01
  done
  [ "$(readlink /proc/$server_pid/ns/net)" != "$own_net" ] || fail "the servers' network namespace was not made"
  ip link set lo up
  ip link add client type veth peer name server netns "$server_pid"
  ip addr add "$net.2/24" dev client
  ip link set client up
  server ip link set lo up
  server ip addr add "$net.1/24" dev server
  server ip link set server up
}
server() { nsenter --net="/proc/$server_pid/ns/net" "$@"; }
