#!/bin/bash
# The first process of a guest of tests/network_board.sh, from the share
# the host hands in (mounted at /share by the initramfs): it brings up the
# guest's link and its services (the server: knfsd over a tmpfs, its lock
# manager, Samba; a client: the NFS and SMB clients and rpc.statd), says
# so, and then runs the commands the host leaves for it in
# /share/commands/GUEST/N.sh one after the other, each one's output in
# N.out and its status in N.status. The kernel's command line names the
# guest (board.guest=) and its address (board.address=).
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
for dir in /run /tmp /dev/shm /var/log /var/lib/nfs/v4recovery; do mkdir -p "$dir" && mount -t tmpfs tmpfs "$dir"; done
guest="" address=""
for word in $(cat /proc/cmdline); do
  case $word in
    board.guest=*) guest=${word#*=} ;;
    board.address=*) address=${word#*=} ;;
  esac
done
commands=/share/commands/$guest
log=/share/$guest.log
exec >"$log" 2>&1
# Each step of the start in the log, with the clock's time (the shell's
# own: a program started for each line would cost seconds under TCG), and
# the uptime once.
read -r uptime _ </proc/uptime
echo "uptime $uptime s at $EPOCHREALTIME"
PS4='+ $EPOCHREALTIME '
set -x
hostname "$guest"
# No name server: every name is in /etc/hosts, and a look-up elsewhere
# would wait for one that is not there.
: >/etc/resolv.conf
cat >/etc/hosts <<'HOSTS'
127.0.0.1 localhost
10.213.9.1 server
10.213.9.2 a
10.213.9.3 b
HOSTS
modprobe virtio_net
ip link set lo up
ip addr add "$address/24" dev eth0
ip link set eth0 up

# rpcbind and rpc.statd on every machine: NFSv3's locks go through the lock
# manager, whose client needs its own statd to be told of a server's reboot.
mkdir -p /run/rpcbind /var/lib/nfs/sm /var/lib/nfs/sm.bak
rpcbind -w
rpc.statd

if [ "$guest" = server ]; then
  # knfsd over a tmpfs, the NFSv4 lease and grace and the NLM grace at
  # 10 s, so that a machine cut off loses its locks in seconds.
  modprobe lockd nlm_grace_period=10
  modprobe nfsd
  mount -t nfsd nfsd /proc/fs/nfsd
  echo 10 >/proc/fs/nfsd/nfsv4leasetime
  echo 10 >/proc/fs/nfsd/nfsv4gracetime
  mkdir -p /srv/board
  mount -t tmpfs -o mode=0755 tmpfs /srv/board
  : >/etc/exports
  : >/var/lib/nfs/etab
  exportfs -o rw,sync,no_subtree_check,no_root_squash,fsid=1 '*:/srv/board'
  rpc.mountd
  rpc.nfsd 8
  # Samba, SMB3 only, its byte-range locks passed on to the server's own
  # (posix locking) and checked at every read and write (strict locking).
  mkdir -p /run/samba /var/lib/samba/private /var/cache/samba /var/log/samba
  cat >/etc/samba/smb.conf <<'SMB'
[global]
  server role = standalone server
  server min protocol = SMB3
  server max protocol = SMB3
  disable netbios = yes
  smb ports = 445
  log file = /var/log/samba/log.%m
  log level = 1
  posix locking = yes
  strict locking = yes
  load printers = no
  printcap name = /dev/null

[board]
  path = /srv/board/smb
  read only = no
  valid users = root
SMB
  mkdir -p /srv/board/smb
  printf 'board\nboard\n' | smbpasswd -s -a root >/dev/null
  smbd -D
else
  modprobe nfs
  modprobe nfsv3
  modprobe nfsv4
  modprobe cifs
fi

set +x
# The programs handed in run from a copy on the guest's own tmpfs: one
# started from the 9p share reads its pages through it at each start,
# which took 3 to 4 times a save's own time.
cp /share/Vellmsgs /run/Vellmsgs
mkdir -p "$commands"
# The pause between looks is a read from a pipe that nobody writes, given
# up after the time: a sleep program started 20 times a second would take
# much of the guest's processor from the saves.
mkfifo /run/pauses
exec 9<>/run/pauses
echo up >"$commands/up"
while :; do
  for command in "$commands"/*.sh; do
    [ -e "$command" ] || break
    number=${command%.sh}
    bash "$command" >"$number.out" 2>&1 </dev/null
    echo $? >"$number.status.new"
    mv "$number.status.new" "$number.status"
    rm -f "$command"
  done
  read -r -t 0.05 -u 9
done
