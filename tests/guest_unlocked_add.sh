#!/bin/bash
# The negative control of tests/network_board.sh: a save with no lock at
# all, in the board folder it runs in. It reads the posts counter of
# Status.Dat, adds one, writes the whole record to a file of its own and
# renames that over Status.Dat, as a save does; with no lock two at once
# read the same counter and one amount is lost.
set -e
own=Status.Tmp.$(hostname).$$
posts=$(od -An -t u2 -j 5442 -N 2 Status.Dat | tr -d ' ')
posts=$(((posts + 1) & 65535))
cp Status.Dat "$own"
printf "\\x$(printf %02x $((posts & 255)))\\x$(printf %02x $((posts >> 8)))" |
  dd of="$own" bs=1 seek=5442 conv=notrunc status=none
mv "$own" Status.Dat
