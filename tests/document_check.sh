#!/usr/bin/env bash
# The documents against the code: every report site of tally/check_sites.h
# has its line in the manual page's table of report sites, and the Windows
# readme's list of exit statuses names the two sites after which the
# amounts may have been saved (0000:0178, and 0000:0170 on a network
# drive). Each one missing is named, and fails the check. The manual page
# also renders without a warning from groff.
#   Usage: document_check.sh SOURCE-DIR
set -euo pipefail
src=${1:?usage: document_check.sh SOURCE-DIR}
wanting=0

found_wanting() {
  echo "FAILED: $*" >&2
  wanting=$((wanting + 1))
}

sites=$(sed -n 's/^constexpr std::uint16_t \([a-z0-9_]*\) = 0x\([0-9A-Fa-f]\{4\}\);.*/\1 \2/p' \
  "$src/tally/check_sites.h")
[ -n "$sites" ] || { echo "FAILED: no report site read from tally/check_sites.h" >&2; exit 1; }

# The manual's table: from its heading to the next one, a site a line.
table=$(sed -n '/^\.SH REPORT SITES$/,/^\.SH /p' "$src/man/vell-tally.1.in")
[ -n "$table" ] || { echo "FAILED: no REPORT SITES section in man/vell-tally.1.in" >&2; exit 1; }
while read -r name offset; do
  grep -qx "\.B 0000:${offset^^}" <<<"$table" ||
    found_wanting "no report site $name (0000:${offset^^}) in the manual page's REPORT SITES"
done <<<"$sites"

# The readme's list: from the line that opens it to the first line that is
# neither indented nor empty.
statuses=$(awk '/^%ERRORLEVEL% after a tool is:/ { inside = 1; next }
  inside && /^[^ ]/ { exit }
  inside { print }' "$src/windows/README.txt")
[ -n "$statuses" ] || { echo "FAILED: no list of exit statuses in windows/README.txt" >&2; exit 1; }
for saving in 0000:0178 0000:0170; do
  grep -q "^ *any number at $saving" <<<"$statuses" ||
    found_wanting "no $saving in the exit statuses of windows/README.txt"
done

warnings=$(sed 's/@PROJECT_VERSION@/0/' "$src/man/vell-tally.1.in" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || found_wanting "the manual page renders with warnings: $warnings"

[ "$wanting" -eq 0 ] || exit 1
echo "every report site in the manual page, which renders cleanly; 0000:0178 and 0000:0170 in the Windows readme"
