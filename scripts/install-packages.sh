#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
# With --build, only those that building the tools needs (scripts/sample-run.sh);
# with --bench, also those of the benchmark's CephFS board (bench/ceph_board.sh)
# and of its delayed links (bench/delayed_gluster.sh); with --guests, also
# those of the board shared over NFS and SMB (tests/network_board.sh).
set -euo pipefail
packages=(cmake ninja-build g++)
if [ "${1:-}" != "--build" ]; then
  packages+=(pkg-config libgtest-dev libgmock-dev libvterm-dev strace util-linux mount acl passwd
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static g++-mingw-w64-x86-64-posix googletest wine wine64 bsdutils gdb
    locales)
  # A board shared by two machines over GlusterFS and over MooseFS
  # (tests/gluster_board.sh, tests/moosefs_board.sh), a machine's link cut
  # with nftables.
  packages+=(glusterfs-server glusterfs-client moosefs-master moosefs-chunkserver moosefs-client iproute2 nftables)
  # The release archives (scripts/release.sh) and their check (scripts/release-check.sh).
  packages+=(dpkg-dev lintian groff-base man-db zip unzip faketime)
fi
if [ "${1:-}" = "--guests" ]; then
  # Guests with Debian's own kernel: qemu, and the makers of their image.
  packages+=(qemu-system-x86 mmdebstrap busybox-static e2fsprogs cpio)
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(ceph-mon ceph-osd ceph-mds ceph-fuse vde2 iputils-ping)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
