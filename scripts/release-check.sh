#!/usr/bin/env bash
# Checks the release command end to end: runs scripts/release.sh twice and
# requires byte-identical archives, then opens each archive as a user would
# and runs what is inside on a scratch board directory:
# - the .deb files unpacked with dpkg-deb, the installed tools run and the
#   installed manual page opened with man -l; lintian reports no error or
#   warning;
# - the tarballs' executables static (no interpreter, no needed library),
#   of their machine and word size (the armhf ones built for ARMv7 with hard
#   float), and run, the arm64 ones under qemu-aarch64-static, the armhf
#   ones under qemu-arm-static on an ARMv7 processor (the Raspberry Pi 2's),
#   the emulator's processor confirmed by the platform it gives a program;
#   their manual pages, installed into a man1 folder, open by each tool's
#   name;
# - the zip's .exe files run under wine, its texts with CRLF line ends.
# Usage: bash scripts/release-check.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d -t vell-release-check.XXXXXXXX)
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C.UTF-8
# The version of the commit that release.sh builds, not of the working tree.
version=$(git -C "$root" show HEAD:CMakeLists.txt | sed -n 's/^project(vell_tally VERSION \([0-9][0-9.]*\).*/\1/p')
tools=(VELL-OUT VELL-IN Vellmsgs Vellogns Vellonln)
passed=0 failed=0 skipped=0

# check WHAT COMMAND...: runs the command, counts and prints the outcome.
check() {
  local what=$1; shift
  if "$@" >"$scratch/check.log" 2>&1; then
    passed=$((passed + 1)); echo "ok   $what"
  else
    failed=$((failed + 1)); echo "FAIL $what"; sed 's/^/     /' "$scratch/check.log"
  fi
}

# put FILE OFFSET BYTES VALUE: a little-endian counter into a record.
put() {
  local i escaped=""
  for ((i = 0; i < $3; i++)); do escaped+=$(printf '\\%03o' $((($4 >> (8 * i)) & 255))); done
  printf "$escaped" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Each tool, its command line, its counters (offset:bytes) and their values
# before and after the run.
runs=(
  "VELL-OUT|3 150|5452:2 5458:4|12 700|15 850"
  "VELL-IN|1 2048|5450:2 5454:4|5 300|6 2348"
  "Vellmsgs|2|5442:2|40|42"
  "Vellogns|-1|5438:2|9|8"
  "Vellonln|\$10|5436:2|100|116"
)

# counters FILE FIELDS VALUES: writes the values into the named counters.
counters() {
  local file=$1 fields=($2) values=($3) i
  for i in "${!fields[@]}"; do put "$file" "${fields[i]%:*}" "${fields[i]#*:}" "${values[i]}"; done
}

# board_runs LABEL TOOL-DIR SUFFIX [RUNNER...]: runs each tool in report mode
# on a board whose Status.Dat is random but for its counter; the new file must
# be the old one with just that counter changed, and no Status.Tmp left.
board_runs() {
  local label=$1 dir=$2 suffix=$3; shift 3
  local board=$scratch/board-$label entry tool args fields before after
  for entry in "${runs[@]}"; do
    IFS='|' read -r tool args fields before after <<<"$entry"
    rm -rf "$board"; mkdir -p "$board"
    head -c 5666 /dev/urandom > "$board/Status.Dat"
    counters "$board/Status.Dat" "$fields" "$before"
    cp "$board/Status.Dat" "$scratch/expected"
    counters "$scratch/expected" "$fields" "$after"
    # shellcheck disable=SC2086  # the amounts are separate words
    (cd "$board" && setsid -w "$@" "$dir/$tool$suffix" $args </dev/null >"$scratch/$label-$tool.out" 2>&1) &&
      cmp "$board/Status.Dat" "$scratch/expected" &&
      [ "$(ls "$board" | tr '\n' ' ')" = "Status.Dat Status.Lck " ] || { cat "$scratch/$label-$tool.out"; return 1; }
  done
  grep -q "Adjusted Total Downloads for Today:  15 -- 850 Kbytes" "$scratch/$label-VELL-OUT.out"
}

# shared_board_save DIR [RUNNER...]: as root, VELL-OUT from DIR saves a board
# shared by a group as a member who is not the owner of Status.Dat, the save
# that looks the old owner's groups up in the user database files. Those
# files are the check's own, put over /etc/passwd and /etc/group in a mount
# namespace, so that the machine's own accounts count for nothing: where the
# old owner is in the file's group the new file needs no entry for them;
# where they are in no group of the file, or are no user the files know,
# an entry keeps their rights.
shared_board_save() {
  local dir=$1; shift
  shared_board_save_as "tlyowner:x:2000:3000::/:/usr/sbin/nologin" "" "$dir" "$@" &&
    shared_board_save_as "tlyowner:x:2000:2999::/:/usr/sbin/nologin" "user:2000:rw-" "$dir" "$@" &&
    shared_board_save_as "" "user:2000:rw-" "$dir" "$@"
}

# shared_board_save_as PASSWD-LINE ENTRY DIR [RUNNER...]: the save with the
# old owner 2000 of that line (or none), 3000 the board's group; ENTRY the
# line of the new file's access list for 2000, or "" for none.
shared_board_save_as() {
  local owner=$1 entry=$2 dir=$3 board=$scratch/shared-board found; shift 3
  rm -rf "$board"; mkdir -p "$board"
  chmod 0711 "$scratch"; chmod 0777 "$board"
  cp "$dir/VELL-OUT" "$board/VELL-OUT"; chmod 0755 "$board/VELL-OUT"
  head -c 5666 /dev/zero > "$board/Status.Dat"
  chown 2000:3000 "$board/Status.Dat"; chmod 0660 "$board/Status.Dat"
  { echo "root:x:0:0::/root:/bin/sh"; [ -z "$owner" ] || echo "$owner"; } > "$scratch/passwd"
  printf 'root:x:0:\ntlyboard:x:3000:\n' > "$scratch/group"
  chmod 0644 "$scratch/passwd" "$scratch/group"
  # shellcheck disable=SC2016  # expanded by the inner shell
  (cd "$board" && setsid -w unshare -m sh -c 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 &&
    exec "$@"' sh "$scratch/passwd" "$scratch/group" setpriv --reuid=2001 --regid=2001 --groups=3000 "$@" ./VELL-OUT 1 10 \
    </dev/null >"$scratch/shared.out" 2>&1) || { echo "status $?"; cat "$scratch/shared.out"; return 1; }
  [ "$(od -An -tu2 -j5452 -N2 "$board/Status.Dat" | tr -d ' ')" = 1 ] &&
    [ "$(ls "$board" | tr '\n' ' ')" = "Status.Dat Status.Lck VELL-OUT " ] || return 1
  found=$(getfacl -n -p --omit-header "$board/Status.Dat" | grep '^user:2000:' || true)
  [ "$found" = "$entry" ] || { echo "old owner's entry: '${found}', wanted '${entry}'"; getfacl -n -p "$board/Status.Dat"; return 1; }
}

# tar_modes TARBALL: owner 0/0 on every member; the folder and the five tools
# rwxr-xr-x, the texts rw-r--r--.
tar_modes() {
  tar --numeric-owner -tvzf "$1" | awk '{ sub(/^[^\/]*\//, "", $6); print $1, $2, $6 }' | diff - <(cat <<EOF
drwxr-xr-x 0/0 
-rw-r--r-- 0/0 README.md
-rwxr-xr-x 0/0 VELL-IN
-rw-r--r-- 0/0 VELL-IN.1
-rwxr-xr-x 0/0 VELL-OUT
-rw-r--r-- 0/0 VELL-OUT.1
-rwxr-xr-x 0/0 Vellmsgs
-rw-r--r-- 0/0 Vellmsgs.1
-rwxr-xr-x 0/0 Vellogns
-rw-r--r-- 0/0 Vellogns.1
-rwxr-xr-x 0/0 Vellonln
-rw-r--r-- 0/0 Vellonln.1
-rw-r--r-- 0/0 vell-tally.1
EOF
  )
}

# static_elf CLASS MACHINE ATTRIBUTES FILE...: ELF files of that class for
# that machine, whose build attributes (readelf -A) hold each line of
# ATTRIBUTES, with no interpreter and no needed shared library.
static_elf() {
  local class=$1 machine=$2 attributes=$3 file line; shift 3
  for file; do
    readelf -hW "$file" | grep -q "Class:.* $class\$" || { echo "$file: not $class"; return 1; }
    readelf -hW "$file" | grep -q "Machine:.* $machine\$" || { echo "$file: not for $machine"; return 1; }
    while read -r line; do
      [ -z "$line" ] || readelf -AW "$file" | grep -q -x -F "  $line" || { echo "$file: no '$line'"; return 1; }
    done <<<"$attributes"
    if readelf -lW "$file" | grep -q INTERP; then echo "$file: has an interpreter"; return 1; fi
    if readelf -dW "$file" | grep -q NEEDED; then echo "$file: needs shared libraries"; return 1; fi
  done
}

# windows_dlls_only FILE...: .exe files that import only Windows' own DLLs,
# none of the compiler's run-time libraries.
windows_dlls_only() {
  local file dll
  for file; do
    x86_64-w64-mingw32-objdump -p "$file" > "$scratch/imports" || return 1
    grep -q 'DLL Name:' "$scratch/imports" || { echo "$file: no imports found"; return 1; }
    while read -r dll; do
      echo "$dll" | grep -q -i -x -E 'kernel32|advapi32|user32|msvcrt|ucrtbase|ntdll|shell32|bcrypt|api-ms-win-.*' ||
        { echo "$file imports $dll.dll"; return 1; }
    done < <(sed -n 's/^[[:space:]]*DLL Name: \(.*\)\.[dD][lL][lL]$/\1/p' "$scratch/imports")
  done
}

# no_build_paths FILE...: none of the scratch folders of release.sh, nor this
# checkout's path, in the files.
no_build_paths() {
  ls "$@" >/dev/null && ! grep -l -a -F -e vell-release. -e "$root/" "$@"
}

# crlf_text FILE: every line ends with CR LF, and no backspace or escape.
crlf_text() {
  [ -s "$1" ] && ! grep -q -v $'\r$' "$1" && ! grep -q $'[\b\e]' "$1"
}

# manual_page FILE: man -l shows the page with its names and version.
manual_page() {
  man -l "$1" </dev/null >"$scratch/man.out" 2>&1 || { cat "$scratch/man.out"; return 1; }
  grep -q "VELL-OUT, VELL-IN, Vellmsgs, Vellogns, Vellonln - add to today's totals" "$scratch/man.out" &&
    grep -q "vell-tally $version" "$scratch/man.out"
}

# identical DIR-A DIR-B: the same files in both, byte for byte; names those
# that differ.
identical() {
  local file same=true
  for file in "$1"/*; do cmp -s "$file" "$2/${file##*/}" || { echo "${file##*/} differs"; same=false; }; done
  [ "$(ls "$1")" = "$(ls "$2")" ] && $same
}

# deb_metadata DEB ARCH: the control fields a user and apt see.
deb_metadata() {
  local field expected
  while IFS='|' read -r field expected; do
    [ "$(dpkg-deb -f "$1" "$field")" = "$expected" ] || { echo "$field: $(dpkg-deb -f "$1" "$field")"; return 1; }
  done <<EOF
Package|vell-tally
Version|$version
Architecture|$2
Section|utils
Priority|optional
Depends|
EOF
  dpkg-deb -f "$1" Description | grep -q "Status.Dat"
}

# same_tools DIR-A DIR-B: the five executables alike in both.
same_tools() {
  local tool
  for tool in "${tools[@]}"; do cmp "$1/$tool" "$2/$tool" || return 1; done
}

# manual_pages DIR: the page opens by each tool's name too.
manual_pages() {
  local tool
  for tool in "${tools[@]}"; do manual_page "$1/$tool.1.gz" || return 1; done
}

# installed_manual_pages DIR: the tarball's pages installed as README.md
# tells, into a man1 folder, open by each tool's name. A page of a tool's
# name holds only ".so man1/vell-tally.1", which man resolves from the root
# of the manual tree: man -l is run there, as man itself reads the page.
installed_manual_pages() {
  local tree=$scratch/man-${1##*/} tool
  install -D -m 644 -t "$tree/man1" "$1"/*.1 || return 1
  for tool in "${tools[@]}"; do
    (cd "$tree" && manual_page "man1/$tool.1") || { echo "man1/$tool.1 does not open"; return 1; }
  done
}

# zip_readme FILE: the Windows readme of the commit, with CRLF line ends.
zip_readme() {
  crlf_text "$1" && git -C "$root" show HEAD:windows/README.txt | sed 's/$/\r/' | cmp - "$1"
}

# zip_manual FILE: the manual page as plain text, with CRLF line ends, no
# word hyphenated at a line's end, no character outside printable ASCII.
zip_manual() {
  crlf_text "$1" && grep -q "vell-tally $version" "$1" && grep -q $'^EXIT STATUS\r$' "$1" &&
    ! grep -q $'[A-Za-z]-\r$' "$1" && ! LC_ALL=C grep -q $'[^ -~\r]' "$1"
}

[ -n "$version" ] || { echo "no VERSION in project() of CMakeLists.txt"; exit 1; }
start=$SECONDS
echo "== two release runs"
bash "$root/scripts/release.sh" "$scratch/out1" >"$scratch/release1.log" 2>&1 ||
  { cat "$scratch/release1.log"; exit 1; }
echo "   first run took $((SECONDS - start)) s"
# The second run elsewhere and otherwise: 400 days later, in another time
# zone, locale and umask, from another folder into a relative OUT-FOLDER and
# a scratch folder whose names hold a space, one build job at a time, and
# with the compilers' and archivers' variables set as a user's shell may
# have them. None of it may reach the archives.
mkdir -p "$scratch/other place/tmp"
(cd "$scratch/other place" && umask 077 &&
  TZ=Pacific/Kiritimati LANG=de_DE.UTF-8 LC_ALL= TMPDIR="$scratch/other place/tmp" OMP_NUM_THREADS=1 \
  CXXFLAGS=-D_GLIBCXX_ASSERTIONS LDFLAGS=-Wl,--build-id=md5 ZIPOPT=-0 GZIP=-1 TAR_OPTIONS=--mode=0777 \
  faketime -f +400d bash "$root/scripts/release.sh" "out 2") >"$scratch/release2.log" 2>&1 ||
  { cat "$scratch/release2.log"; exit 1; }
out=$scratch/out1
artifacts=(
  "vell-tally-$version-linux-arm64.tar.gz"
  "vell-tally-$version-linux-armhf.tar.gz"
  "vell-tally-$version-linux-x86_64.tar.gz"
  "vell-tally-$version-windows-x64.zip"
  "vell-tally_${version}_amd64.deb"
  "vell-tally_${version}_arm64.deb"
  "vell-tally_${version}_armhf.deb"
  SHA256SUMS
)
check "the release folder holds the seven archives and SHA256SUMS" [ "$(ls "$out")" = "$(printf '%s\n' "${artifacts[@]}" | sort)" ]
check "SHA256SUMS verifies with sha256sum -c" bash -c "cd '$out' && sha256sum -c SHA256SUMS"
check "SHA256SUMS lists each of the seven archives once" \
  [ "$(awk '{ print $2 }' "$out/SHA256SUMS")" = "$(printf '%s\n' "${artifacts[@]:0:7}")" ]
check "two release runs give byte-identical archives" identical "$scratch/out1" "$scratch/other place/out 2"

# platform ARCH: the emulator that runs that build's executables here, if
# any (runner), with the platform its processor gives a program and the
# target's dynamic loader that shows it (emulated, loader); their ELF class
# and machine (class, machine) and the lines their build attributes hold
# (attributes): for armhf the Debian baseline, ARMv7 with hard float, which
# a Raspberry Pi 2 runs.
platform() {
  attributes=""
  case $1 in
    arm64) runner=(qemu-aarch64-static); class=ELF64; machine=AArch64
      emulated=aarch64 loader=/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 ;;
    armhf) runner=(qemu-arm-static -cpu cortex-a7); class=ELF32; machine=ARM
      emulated=v7l loader=/usr/arm-linux-gnueabihf/lib/ld-linux-armhf.so.3
      attributes=$'Tag_CPU_arch: v7\nTag_CPU_arch_profile: Application\nTag_ABI_VFP_args: VFP registers' ;;
    *) runner=(); class=ELF64; machine=X86-64 ;;
  esac
}

# emulated_processor PLATFORM LOADER RUNNER...: the runner's processor gives
# a program that platform (qemu's default processor for 32-bit ARM is an
# ARMv8 one, v8l).
emulated_processor() {
  local platform=$1 loader=$2 shown; shift 2
  # On 32-bit ARM the loader's list ends in an assertion of its own (status
  # 127): only the line of the list counts.
  shown=$("$@" "$loader" --list-diagnostics 2>/dev/null | sed -n 's/^dl_platform=//p') || true
  [ "$shown" = "\"$platform\"" ] || { echo "the runner's processor gives $shown"; return 1; }
}

for arch in x86_64 arm64 armhf; do
  echo "== vell-tally-$version-linux-$arch.tar.gz"
  name=vell-tally-$version-linux-$arch
  platform "$arch"
  mkdir -p "$scratch/tar-$arch"
  check "$arch tarball unpacks" tar -xzf "$out/$name.tar.gz" -C "$scratch/tar-$arch"
  dir=$scratch/tar-$arch/$name
  check "$arch tarball holds the five tools, the manual page, its page for each tool and README" \
    [ "$(tar -tzf "$out/$name.tar.gz" | tr '\n' ' ')" = "$name/ $name/README.md $name/VELL-IN $name/VELL-IN.1 $name/VELL-OUT $name/VELL-OUT.1 $name/Vellmsgs $name/Vellmsgs.1 $name/Vellogns $name/Vellogns.1 $name/Vellonln $name/Vellonln.1 $name/vell-tally.1 " ]
  check "$arch tarball members belong to 0/0, the folder and the tools mode 0755, the rest 0644" tar_modes "$out/$name.tar.gz"
  check "$arch executables are static, for $class $machine" static_elf "$class" "$machine" "$attributes" "${tools[@]/#/$dir/}"
  check "$arch executables hold no build path" no_build_paths "${tools[@]/#/$dir/}"
  [ ${#runner[@]} -eq 0 ] ||
    check "$arch tools run on the processor of their build ($emulated)" emulated_processor "$emulated" "$loader" "${runner[@]}"
  check "$arch tools from the tarball change their counters" board_runs "tar-$arch" "$dir" "" "${runner[@]}"
  if [ "$(id -u)" -eq 0 ]; then
    check "$arch tarball's VELL-OUT saves a group's board as a member" shared_board_save "$dir" "${runner[@]}"
  else
    skipped=$((skipped + 1)); echo "skip $arch tarball's VELL-OUT saves a group's board as a member (not root: no other users to run as)"
  fi
  check "$arch tarball's manual page opens with man -l" manual_page "$dir/vell-tally.1"
  check "$arch tarball's manual pages, installed, open by each tool's name" installed_manual_pages "$dir"
done

for deb_arch in amd64 arm64 armhf; do
  deb=$out/vell-tally_${version}_$deb_arch.deb
  echo "== ${deb##*/}"
  arch=$deb_arch; [ "$deb_arch" = amd64 ] && arch=x86_64
  platform "$arch"
  tar_dir=$scratch/tar-$arch/vell-tally-$version-linux-$arch
  pkg=$scratch/deb-$deb_arch
  check "$deb_arch package unpacks with dpkg-deb -x" dpkg-deb -x "$deb" "$pkg"
  check "$deb_arch package metadata" deb_metadata "$deb" "$deb_arch"
  check "$deb_arch package holds the tarball's executables in /usr/bin" same_tools "$pkg/usr/bin" "$tar_dir"
  check "$deb_arch installed tools change their counters" board_runs "deb-$deb_arch" "$pkg/usr/bin" "" "${runner[@]}"
  check "$deb_arch installed manual page opens with man -l" manual_page "$pkg/usr/share/man/man1/vell-tally.1.gz"
  check "$deb_arch manual page opens by each tool's name" manual_pages "$pkg/usr/share/man/man1"
done
echo "== lintian"
lintian --fail-on error,warning "$out"/*.deb >"$scratch/lintian.out" 2>&1 && lintian_ok=true || lintian_ok=false
sed 's/^/     /' "$scratch/lintian.out"
check "lintian reports no error or warning on the packages" $lintian_ok

name=vell-tally-$version-windows-x64
echo "== $name.zip"
check "zip unpacks" unzip -q "$out/$name.zip" -d "$scratch/zip"
dir=$scratch/zip/$name
check "zip holds the five .exe files, the manual and README as text" \
  [ "$(unzip -Z1 "$out/$name.zip" | tr '\n' ' ')" = "$name/README.txt $name/VELL-IN.exe $name/VELL-OUT.exe $name/Vellmsgs.exe $name/Vellogns.exe $name/Vellonln.exe $name/vell-tally.txt " ]
check "zip's README.txt is the Windows readme with CRLF line ends" zip_readme "$dir/README.txt"
check "zip's manual is plain text without hyphenation, with CRLF line ends" zip_manual "$dir/vell-tally.txt"
exes=("${tools[@]/%/.exe}")
check "zip's executables need no DLL beside them" windows_dlls_only "${exes[@]/#/$dir/}"
check "zip's executables hold no build path" no_build_paths "${exes[@]/#/$dir/}"
# A wine prefix of the check's own, without the Mono and Gecko add-ons; it is
# made, and wine's own services started, before the tools run, so that
# those services do not hold a tool's output open.
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot </dev/null >/dev/null 2>&1 || true
check "zip's tools change their counters under wine" board_runs zip "$dir" .exe wine
check "zip's tools name the manual that comes with them, in lines that end with CR LF" \
  grep -q $'see: vell-tally.txt\r$' "$scratch/zip-VELL-OUT.out"
wineserver -w || true

echo "== release-check took $((SECONDS - start)) s"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
