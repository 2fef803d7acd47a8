# Three guests with kernels of their own (sourced by tests/network_board.sh):
# a server and machines a and b, booted by qemu from the image that
# tests/guest_image.sh makes, each on a tap of a bridge in this network
# namespace (nothing else is on it), each with the share folder handed in
# by 9p, through which it takes its commands (tests/guest.sh). Under
# tcg: the KVM of the machines this runs on lets the stock kernel stop
# early in its boot (BOARD_GUEST_ACCEL=kvm where it boots).

# Starts the guests from the image folder IMAGE with the share folder
# SHARE (which gets guest.sh), and waits until each is up.
#   guests_start IMAGE SHARE
guests_start() {
  local image=$1 number=0 guest
  guest_share=$2
  cp "$here/guest.sh" "$guest_share/guest.sh"
  ip link set lo up
  ip link add board type bridge || fail "no bridge for the guests (the kernel's bridge module)"
  ip link set board up
  for guest in server a b; do
    number=$((number + 1))
    mkdir -p "$guest_share/commands/$guest"
    ip tuntap add "tap-$guest" mode tap || fail "no tap for guest $guest (/dev/net/tun, the kernel's tun module)"
    ip link set "tap-$guest" master board up
    qemu-system-x86_64 -accel "${BOARD_GUEST_ACCEL:-tcg,thread=multi}" -cpu max -smp 1 -m 512 \
      -nodefaults -no-user-config -display none -no-reboot \
      -serial "file:$guest_share/$guest.console" \
      -kernel "$image/vmlinuz" -initrd "$image/initrd" \
      -append "console=ttyS0 panic=-1 quiet board.guest=$guest board.address=10.213.9.$number" \
      -drive "file=$image/root.img,if=virtio,format=raw,snapshot=on,cache=unsafe" \
      -netdev "tap,id=net0,ifname=tap-$guest,script=no,downscript=no" \
      -device "virtio-net-pci,netdev=net0,mac=52:54:00:00:09:0$number" \
      -fsdev "local,id=share,path=$guest_share,security_model=none" \
      -device virtio-9p-pci,fsdev=share,mount_tag=share \
      </dev/null >"$guest_share/$guest.qemu" 2>&1 &
    guest_pids[$guest]=$!
  done
  for guest in server a b; do
    for _ in $(seq 3000); do
      [ -e "$guest_share/commands/$guest/up" ] && break
      kill -0 "${guest_pids[$guest]}" 2>/dev/null || break
      sleep 0.1
    done
    [ -e "$guest_share/commands/$guest/up" ] ||
      fail "guest $guest never came up: $(tail -n 20 "$guest_share/$guest.console" "$guest_share/$guest.qemu" 2>&1)"
  done
}

declare -A guest_pids
# Hands the shell command COMMAND to GUEST, and leaves the path of its
# files (without .sh, .out, .status) in command_path.
#   send_command GUEST COMMAND
send_command() {
  local guest=$1 command=$2 number=0
  # The commands' count is kept in a file: a command substitution is a
  # shell of its own, whose variables go with it.
  [ -e "$guest_share/commands/count" ] && number=$(cat "$guest_share/commands/count")
  number=$((number + 1))
  echo $number >"$guest_share/commands/count"
  printf -v command_path '%s/commands/%s/%06d' "$guest_share" "$guest" "$number"
  printf '%s\n' "$command" >"$command_path.new"
  mv "$command_path.new" "$command_path.sh"
}
# Waits for the command of PATH (send_command's) on GUEST to end, at most
# BOARD_GUEST_COMMAND_TIME seconds (600 unless set): its output on this
# one's, its status this one's.
#   await_command GUEST PATH COMMAND
await_command() {
  local guest=$1 path=$2 command=$3
  for _ in $(seq $((${BOARD_GUEST_COMMAND_TIME:-600} * 20))); do
    [ -e "$path.status" ] && break
    sleep 0.05
  done
  [ -e "$path.status" ] || fail "guest $guest did not end the command in time: $command"
  cat "$path.out"
  return "$(cat "$path.status")"
}
# Runs the shell command COMMAND on GUEST and waits for it (await_command).
#   on_guest GUEST COMMAND
on_guest() {
  send_command "$1" "$2"
  await_command "$1" "$command_path" "$2"
}
# Runs the shell command COMMAND on each of the GUESTS at once and waits for
# all: their outputs in turn, and status 0 where each ended with 0.
#   on_guests "GUEST..." COMMAND
on_guests() {
  local guest status=0
  local -A paths=()
  for guest in $1; do
    send_command "$guest" "$2"
    paths[$guest]=$command_path
  done
  for guest in $1; do
    await_command "$guest" "${paths[$guest]}" "$2" || status=1
  done
  return $status
}

# Cuts machine GUEST off, as a broken cable would: its tap set down, so
# nothing passes either way; reconnect sets it up again.
cut_off() { ip link set "tap-$1" down; }
reconnect() { ip link set "tap-$1" up; }
