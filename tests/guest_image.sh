#!/usr/bin/env bash
# Makes the guests of tests/network_board.sh, once per machine: Debian's own
# kernel (its package unpacked, not installed), a busybox initramfs that
# loads the modules of the disk, ext4 and 9p and switches to the root, and
# that root as an ext4 image made by mmdebstrap from this machine's apt
# sources with the NFS and Samba servers and clients. The three go into a
# folder of CACHE named for the kernel and for this script's own text, so a
# change of either makes them anew, and its path is printed.
#   Usage: guest_image.sh CACHE
set -euo pipefail

cache=${1:?usage: guest_image.sh CACHE}
# The making runs in private mount and process namespaces: the mounts that
# mmdebstrap makes in the root it builds, and every process it starts, go
# with this script however it ends. A kill that cannot be caught ends the
# namespace's first process with it (its death signal), and that one takes
# the rest along.
if [ -z "${GUEST_IMAGE_PRIVATE:-}" ]; then
  export GUEST_IMAGE_PRIVATE=1
  exec setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --mount-proc --kill-child \
    bash "$0" "$@"
fi
packages=nfs-kernel-server,nfs-common,rpcbind,samba,cifs-utils,kmod,iproute2,procps
# The kernel that linux-image-amd64 names now; a machine whose apt lists
# are empty (a system image with its packages installed and its lists
# taken out) reads them first.
named_kernel() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1
}
kernel_package=$(named_kernel)
if [ -z "$kernel_package" ]; then
  apt-get update -qq </dev/null >&2 || { echo "guest_image.sh: apt-get update failed" >&2; exit 1; }
  kernel_package=$(named_kernel)
fi
[ -n "$kernel_package" ] || { echo "guest_image.sh: no linux-image-amd64 in the apt lists" >&2; exit 1; }
key=$kernel_package-$(sha256sum "$0" | cut -c1-12)
target=$cache/$key
if [ -f "$target/root.img" ]; then
  echo "$target"
  exit 0
fi

mkdir -p "$cache"
# One maker at a time; a second waits and takes the first one's work.
exec 9>"$cache/.making"
flock 9
if [ -f "$target/root.img" ]; then
  echo "$target"
  exit 0
fi
# What a making that was killed left behind is never taken: only a whole
# image is moved to its name. Its folder goes now (not across a mount
# point, should a mount of an older run be left in it).
find "$cache" -mindepth 1 -maxdepth 1 -name 'making.*' -exec rm -rf --one-file-system {} +
making=$(mktemp -d "$cache/making.XXXXXX")
trap 'rm -rf "$making"' EXIT

# The kernel and its modules, from the package unpacked.
(cd "$making" && apt-get download "$kernel_package" >/dev/null 2>&1) ||
  { echo "guest_image.sh: $kernel_package could not be downloaded" >&2; exit 1; }
dpkg-deb -x "$making"/"$kernel_package"_*.deb "$making/kernel"
release=${kernel_package#linux-image-}
modules=$making/kernel/lib/modules/$release

# The root, from the sources this machine's apt uses.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$file" ] && sources+=("$file")
done
mmdebstrap --quiet --variant=minbase --include="$packages" bookworm "$making/root" "${sources[@]}" >&2
mkdir -p "$making/root/share" "$making/root/lib/modules/$release"
# The modules a guest can use (file systems, networking, virtio devices);
# the rest (sound, graphics, hardware drivers) stays out.
for part in arch block crypto fs lib net drivers/virtio drivers/block drivers/net drivers/char; do
  mkdir -p "$making/root/lib/modules/$release/kernel/$part"
  cp -a "$modules/kernel/$part/." "$making/root/lib/modules/$release/kernel/$part/"
done
cp -a "$modules"/modules.order "$modules"/modules.builtin* "$making/root/lib/modules/$release/"
chroot "$making/root" depmod "$release"
# Its word on a file it makes goes to the log: standard output is the
# image's path alone.
mkfs.ext4 -q -F -L root -d "$making/root" "$making/root.img" 1500M >&2

# The initramfs: busybox, the modules that reach the root and the share
# (each after those it depends on), and an init that mounts both and
# hands over to the share's guest command.
initramfs=$making/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,root,modules}
cp /bin/busybox "$initramfs/bin/busybox"
order=()
add_module() {
  local name=$1 path dependency
  path=$(awk -F: -v name="/$name.ko" 'index($1, name) > 0 && index($1, name) == length($1) - length(name) + 1 { print $1; exit }' \
    "$making/root/lib/modules/$release/modules.dep")
  [ -n "$path" ] || { echo "guest_image.sh: no module $name" >&2; exit 1; }
  for dependency in $(awk -F: -v path="$path" '$1 == path { print $2 }' "$making/root/lib/modules/$release/modules.dep"); do
    add_module "$(basename "$dependency" .ko)"
  done
  case " ${order[*]} " in *" $path "*) return ;; esac
  order+=("$path")
}
for name in virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p; do add_module "$name"; done
for path in "${order[@]}"; do
  cp "$making/root/lib/modules/$release/$path" "$initramfs/modules/"
  basename "$path" >>"$initramfs/modules/order"
done
cat >"$initramfs/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do insmod /modules/$module; done
for _ in $(seq 500); do [ -b /dev/vda ] && break; sleep 0.02; done
mount -t ext4 /dev/vda /root || { echo "init: no root"; poweroff -f; }
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /root/share || { echo "init: no share"; poweroff -f; }
umount /proc /sys /dev
exec switch_root /root /bin/bash /share/guest.sh
INIT
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$making/initrd"

mkdir "$making/done"
mv "$making/kernel/boot/vmlinuz-$release" "$making/done/vmlinuz"
mv "$making/initrd" "$making/root.img" "$making/done/"
mv "$making/done" "$target"
# Older guests of this cache go.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' ! -name "$key" -exec rm -rf {} +
echo "$target"
