#!/usr/bin/env bash
# The documents against the code: every report site of tally/check_sites.h
# has its entry in the manual page's table of report sites, a tagged
# paragraph with the step it names, and the table names no other site.
# The Windows readme's list of exit statuses names the two sites after
# which the amounts may have been saved (0000:0178, and 0000:0170 on a
# network drive), each saying so in the manual page's words. Each one
# wanting is named, and fails the check. The manual page also renders
# without a warning from groff.
#   Usage: document_check.sh SOURCE-DIR
set -euo pipefail
src=${1:?usage: document_check.sh SOURCE-DIR}
wanting=0

found_wanting() {
  echo "FAILED: $*" >&2
  wanting=$((wanting + 1))
}

# Every statement inside namespace site is read, whatever its spelling
# (inline, static, const, std:: or not, hexadecimal or decimal); one that
# is not a site of that form fails the check instead of going unseen.
sites=$(sed -n '/^namespace site {/,/^}/p' "$src/tally/check_sites.h" | sed 's|//.*||' |
  tr '\n' ' ' | sed 's/^namespace site {//; s/}[^}]*$//' | tr ';' '\n' | sed 's/^ *//; s/ *$//; /^$/d')
[ -n "$sites" ] || { echo "FAILED: no report site read from tally/check_sites.h" >&2; exit 1; }
declare -A named=()
site_pattern='^(inline +|static +)*(constexpr|const) +(std::)?uint16_t +([a-z0-9_]+) *= *(0[xX][0-9A-Fa-f]+|[0-9]+)$'
while read -r statement; do
  if [[ $statement =~ $site_pattern ]]; then
    named[$(printf '%04X' "$((BASH_REMATCH[5]))")]=${BASH_REMATCH[4]}
  else
    found_wanting "a statement in tally/check_sites.h that is not a report site: $statement"
  fi
done <<<"$sites"

# The manual's table: from its heading to the next one, a site a line.
table=$(sed -n '/^\.SH REPORT SITES$/,/^\.SH /p' "$src/man/vell-tally.1.in")
[ -n "$table" ] || { echo "FAILED: no REPORT SITES section in man/vell-tally.1.in" >&2; exit 1; }
for offset in "${!named[@]}"; do
  grep -qx "\.B 0000:$offset" <<<"$table" ||
    found_wanting "no report site ${named[$offset]} (0000:$offset) in the manual page's REPORT SITES"
done
# Each entry is a tagged paragraph, the site then the step it names; each
# names a site of tally/check_sites.h.
wrong=$(awk '/^\.B 0000:/ { site = $2; if (previous !~ /^\.TP/) print site " is not a tagged paragraph"; next }
  site != "" { if ($0 ~ /^\./) print site " names no step"; site = "" }
  { previous = $0 }' <<<"$table")
[ -z "$wrong" ] || found_wanting "in the manual page's REPORT SITES: ${wrong//$'\n'/; }"
while read -r offset; do
  [ -n "${named[$offset]:-}" ] || found_wanting "0000:$offset in REPORT SITES is no site of tally/check_sites.h"
done < <(sed -n 's/^\.B 0000:\([0-9A-F]*\)$/\1/p' <<<"$table")

# The readme's list: from the line that opens it to the first line that is
# neither indented nor empty.
statuses=$(awk '/^%ERRORLEVEL% after a tool is:/ { inside = 1; next }
  inside && /^[^ ]/ { exit }
  inside { print }' "$src/windows/README.txt")
[ -n "$statuses" ] || { echo "FAILED: no list of exit statuses in windows/README.txt" >&2; exit 1; }
# Each entry with its meaning, in the manual page's words.
entry_of() {
  awk -v site="$1" '$0 ~ "^ *any number at " site { inside = 1; print; next }
    inside && /^  [^ ]/ { exit }
    inside { print }' <<<"$statuses" | tr -s ' \n' '  '
}
for saving in "0000:0178=The amounts were saved" "0000:0170=The amounts may have been saved"; do
  entry=$(entry_of "${saving%%=*}")
  if [ -z "$entry" ]; then
    found_wanting "no ${saving%%=*} in the exit statuses of windows/README.txt"
  elif [[ $entry != *"${saving#*=}"* ]]; then
    found_wanting "the exit status at ${saving%%=*} in windows/README.txt does not say \"${saving#*=}\""
  fi
done

warnings=$(sed 's/@PROJECT_VERSION@/0/' "$src/man/vell-tally.1.in" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || found_wanting "the manual page renders with warnings: $warnings"

[ "$wanting" -eq 0 ] || exit 1
echo "every report site in the manual page's table with its step, and no other; the manual renders cleanly; 0000:0178 and 0000:0170 in the Windows readme, saying what they mean"
