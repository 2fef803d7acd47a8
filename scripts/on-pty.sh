#!/usr/bin/env bash
# Runs a command on a pseudo-terminal of its own, as its controlling
# terminal and its standard error, with its standard input from /dev/null
# and its standard output passed through to the caller; exits with the
# command's status. What reaches the terminal itself is dropped. (Wine makes
# a console on the terminal that its standard error is.)
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
printf -v command '%q ' "$@"
script -qec "$command >$(printf %q "$output") </dev/null" /dev/null >/dev/null
status=$?
cat "$output"
exit "$status"
