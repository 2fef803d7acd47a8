#!/usr/bin/env bash
# Builds the release archives of the committed tree into OUT-FOLDER:
#   vell-tally-VERSION-linux-x86_64.tar.gz  vell-tally-VERSION-linux-arm64.tar.gz
#   vell-tally-VERSION-linux-armhf.tar.gz   vell-tally-VERSION-windows-x64.zip
#   vell-tally_VERSION_amd64.deb            vell-tally_VERSION_arm64.deb
#   vell-tally_VERSION_armhf.deb            SHA256SUMS
# Usage: bash scripts/release.sh OUT-FOLDER
#
# The build starts from `git archive HEAD` in a scratch folder, so what is
# not committed is not released. Two runs on the same commit give the same
# bytes: every time stamp is the commit's (SOURCE_DATE_EPOCH), archive members
# are sorted with fixed owners and modes, and the executables carry no path of
# the scratch folder (TALLY_RELEASE in CMakeLists.txt).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bash scripts/release.sh OUT-FOLDER" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

bash "$root/scripts/install-packages.sh"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: uncommitted changes are left out; releasing commit $(git -C "$root" rev-parse --short HEAD)" >&2
fi
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
# Nothing of the caller's shell goes into the archives: no compiler, flags or
# toolchain of its own, and none of the archivers' default options.
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH \
  GCC_EXEC_PREFIX COMPILER_PATH CMAKE_TOOLCHAIN_FILE CMAKE_GENERATOR CMAKE_BUILD_TYPE \
  GZIP TAR_OPTIONS ZIP ZIPOPT GROFF_TMAC_PATH GROFF_FONT_PATH GROFF_BIN_PATH
maintainer=$(git -C "$root" log -1 --format='%an <%ae>' HEAD)
umask 022

work=$(mktemp -d -t vell-release.XXXXXXXX)
trap 'rm -rf "$work"' EXIT
git -C "$root" archive --format=tar --prefix=src/ HEAD | tar -x -C "$work"
src=$work/src
version=$(sed -n 's/^project(vell_tally VERSION \([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "release.sh: no VERSION in project() of CMakeLists.txt" >&2; exit 1; }
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
tools=(VELL-OUT VELL-IN Vellmsgs Vellogns Vellonln)

# build NAME [CMAKE-ARGS]: the five tools and the manual page, stripped,
# installed under $work/NAME/usr.
build() {
  local name=$1; shift
  echo "== building $name"
  cmake -S "$src" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLY_RELEASE=ON "$@" >/dev/null
  cmake --build "$work/build-$name" -j "$jobs" >/dev/null
  DESTDIR="$work/$name" cmake --install "$work/build-$name" --prefix /usr --strip >/dev/null
  # The compilers' version notes are of no use to a user.
  local strip
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$work/build-$name/CMakeCache.txt")
  "$strip" --remove-section=.comment "$work/$name"/usr/bin/*
}

# settle DIR: the commit's time on everything, fixed modes.
settle() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -type f -path '*/bin/*' -exec chmod 0755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# tarball ARCH: the executables, the manual page with its page for each
# tool's name, and README in one folder.
tarball() {
  local arch=$1 dir=vell-tally-$version-linux-$1
  mkdir -p "$work/tar-$arch/$dir"
  cp "${tools[@]/#/$work/$arch/usr/bin/}" "$src/README.md" "$work/tar-$arch/$dir/"
  local pages=(vell-tally.1 "${tools[@]/%/.1}")
  cp "${pages[@]/#/$work/$arch/usr/share/man/man1/}" "$work/tar-$arch/$dir/"
  settle "$work/tar-$arch"
  chmod 0755 "${tools[@]/#/$work/tar-$arch/$dir/}"
  tar -C "$work/tar-$arch" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$dir" | gzip -9n > "$out/$dir.tar.gz"
}

# deb ARCH DEB-ARCH: the Debian package, laid out as Debian policy asks.
deb() {
  local arch=$1 deb_arch=$2
  local pkg=$work/deb-$arch/debian/vell-tally
  local doc=$pkg/usr/share/doc/vell-tally man=$pkg/usr/share/man/man1
  mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$doc" "$man"
  cp "${tools[@]/#/$work/$arch/usr/bin/}" "$pkg/usr/bin/"
  gzip -9n < "$work/$arch/usr/share/man/man1/vell-tally.1" > "$man/vell-tally.1.gz"
  for tool in "${tools[@]}"; do ln -s vell-tally.1.gz "$man/$tool.1.gz"; done
  gzip -9n < "$src/README.md" > "$doc/README.md.gz"
  mkdir -p "$pkg/usr/share/lintian/overrides"
  cat > "$pkg/usr/share/lintian/overrides/vell-tally" <<'EOF'
# Static on purpose: a report run is a process of a few milliseconds, and a
# dynamically linked tool spends much of it in the loader. The package holds
# the same executables as the release tarballs, which need no library at all.
vell-tally: statically-linked-binary [usr/bin/*]
EOF
  cat > "$doc/copyright" <<EOF
vell-tally: daily tally tools for a bulletin board system's Status.Dat

Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) the vell-tally authors
EOF
  {
    echo "vell-tally ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n > "$doc/changelog.gz"

  # Depends from what the executables link: dpkg-shlibdeps reads their
  # dynamic section (the release executables are static, so it finds none).
  local depends
  printf 'Source: vell-tally\n\nPackage: vell-tally\nArchitecture: any\n' > "$work/deb-$arch/debian/control"
  depends=$(cd "$work/deb-$arch" && DEB_HOST_ARCH=$deb_arch dpkg-shlibdeps -O "${tools[@]/#/debian/vell-tally/usr/bin/}" \
    2>"$work/shlibdeps-$arch.log" | sed -n 's/^shlibs:Depends=//p') ||
    { echo "release.sh: dpkg-shlibdeps cannot tell what the $arch executables need:" >&2
      cat "$work/shlibdeps-$arch.log" >&2; exit 1; }

  # Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up.
  local size
  size=$(cd "$pkg" && find . -path ./DEBIAN -prune -o ! -type d -printf '%s\n' |
    awk '{ kib += int(($1 + 1023) / 1024); if ($1 == 0) kib++ } END { print kib }')
  {
    echo "Package: vell-tally"
    echo "Version: $version"
    echo "Architecture: $deb_arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    [ -z "$depends" ] || echo "Depends: $depends"
    echo "Section: utils"
    echo "Priority: optional"
    cat <<'EOF'
Description: daily tally tools for a bulletin board system's Status.Dat
 Five console programs for the operator of a bulletin board system:
 VELL-OUT and VELL-IN add downloaded and uploaded files and Kbytes, Vellmsgs
 posts, Vellogns calls and Vellonln usage to today's counters in the board's
 status file Status.Dat. The amounts come from the command line (for batch
 files and cron) or are asked for at the terminal.
 .
 The file is replaced in one step (written, flushed, renamed), so a crash or
 a power cut leaves the whole old record or the whole new one, and runs on
 several nodes at once all land.
EOF
  } > "$pkg/DEBIAN/control"
  (cd "$pkg" && find usr -type f | sort | xargs md5sum) > "$pkg/DEBIAN/md5sums"
  settle "$pkg"
  dpkg-deb --root-owner-group -Zxz -z9 --build "$pkg" "$out/vell-tally_${version}_$deb_arch.deb" >/dev/null
}

# windows_zip: the .exe files, the manual as plain text without hyphenation
# and the Windows readme, with CRLF ends. No line of the manual ends at a
# word's own hyphen either ("not-found"), which groff breaks at even
# without hyphenation: the hyphen is no place to break there.
windows_zip() {
  local dir=vell-tally-$version-windows-x64
  local zipdir=$work/zip/$dir
  mkdir -p "$zipdir"
  for tool in "${tools[@]}"; do cp "$work/windows-x64/usr/bin/$tool.exe" "$zipdir/"; done
  { echo '.cflags 0 -\(hy'; cat "$work/windows-x64/usr/share/man/man1/vell-tally.1"; } |
    groff -man -Tascii -rHY=0 -P-cbou | sed 's/$/\r/' > "$zipdir/vell-tally.txt"
  sed 's/$/\r/' "$src/windows/README.txt" > "$zipdir/README.txt"
  settle "$work/zip"
  rm -f "$out/$dir.zip"
  (cd "$work/zip" && find "$dir" -type f | sort | zip -X -D -9 -q "$out/$dir.zip" -@)
}

build x86_64
build arm64 --toolchain "$src/cmake/linux-arm64.cmake"
build armhf --toolchain "$src/cmake/linux-armhf.cmake"
build windows-x64 --toolchain "$src/cmake/windows-x64.cmake"
tarball x86_64
tarball arm64
tarball armhf
deb x86_64 amd64
deb arm64 arm64
deb armhf armhf
windows_zip

cd "$out"
artifacts=(
  "vell-tally-$version-linux-arm64.tar.gz"
  "vell-tally-$version-linux-armhf.tar.gz"
  "vell-tally-$version-linux-x86_64.tar.gz"
  "vell-tally-$version-windows-x64.zip"
  "vell-tally_${version}_amd64.deb"
  "vell-tally_${version}_arm64.deb"
  "vell-tally_${version}_armhf.deb"
)
sha256sum "${artifacts[@]}" > SHA256SUMS
echo "== release $version of commit $(git -C "$root" rev-parse --short HEAD) in $out:"
cat SHA256SUMS
