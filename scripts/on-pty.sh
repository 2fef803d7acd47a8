#!/usr/bin/env bash
# Runs a command on a pseudo-terminal of its own, as its controlling
# terminal, with its standard input from /dev/null and its standard output
# and error passed through to the caller; exits with the command's status.
# What the command shows on the terminal itself is dropped.
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
printf -v command '%q ' "$@"
script -qec "$command >$(printf %q "$output") 2>&1 </dev/null" /dev/null >/dev/null
status=$?
cat "$output"
exit "$status"
