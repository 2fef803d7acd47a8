#!/bin/bash
# Runs on a guest of tests/network_board.sh (from its share): LOOPS loops
# of RUNS saves at once in the board folder BOARD, started together once
# the file /share/go.TAG is there; a save still going after BOUND seconds
# is killed (SIGKILL, status 137). Each loop's runs go to
# /share/results/TAG/GUEST.LOOP as they end, a line a run: its status, its
# time in milliseconds, then "not-found" for the not-found screen or its
# run-time error. /share/results/TAG/GUEST.done says that all have ended.
# The save is Vellmsgs 1 (the guest's own copy, see tests/guest.sh), or
# the command given after BOUND.
# Under TCG each program started costs tens of milliseconds, as much as a
# save's own work: a run starts the save alone, the shell's built-ins read
# its screen, and one watcher for all the loops keeps the bound.
#   guest_runs.sh TAG BOARD LOOPS RUNS BOUND [COMMAND...]
tag=$1 board=$2 loops=$3 runs=$4 bound=$5
shift 5
[ $# -gt 0 ] || set -- /run/Vellmsgs 1
guest=$(hostname)
results=/share/results/$tag
mkdir -p "$results"
# A pause without a program of its own: a read from a pipe that nobody
# writes, given up after the time.
pauses=/tmp/pauses.$tag.$$
mkfifo "$pauses"
exec 9<>"$pauses"
pause() { read -r -t "$1" -u 9 || true; }
until [ -e "/share/go.$tag" ]; do pause 0.05; done

# Each loop keeps the process id and the start (in the shell's seconds) of
# its run in flight in /tmp/running.TAG.$$.LOOP, emptied once it ended.
running=/tmp/running.$tag.$$
watch_bounds() {
  local file pid started
  while :; do
    pause 1
    for file in "$running".*; do
      pid="" started=""
      read -r pid started <"$file" 2>/dev/null
      [ -n "$pid" ] && [ $((SECONDS - started)) -ge "$bound" ] && kill -KILL "$pid" 2>/dev/null
    done
  done
}
watch_bounds &
watcher=$!

loop_pids=()
for ((loop = 1; loop <= loops; loop++)); do
  (
    cd "$board" || exit 1
    screen=/tmp/run.$tag.$$.$loop
    for ((run = 0; run < runs; run++)); do
      started=$EPOCHREALTIME
      "$@" </dev/null >"$screen" 2>&1 &
      echo "$! $SECONDS" >"$running.$loop"
      wait $!
      status=$?
      : >"$running.$loop"
      ended=$EPOCHREALTIME
      ms=$(((${ended/./} - ${started/./}) / 1000))
      text=""
      read -r -d '' text <"$screen"
      if [[ $text == *"could not find the Status.Dat file"* ]]; then
        echo "$status $ms not-found"
      elif [[ $text =~ Runtime\ error\ [0-9]*\ at\ [0-9A-F:]* ]]; then
        echo "$status $ms ${BASH_REMATCH[0]}"
      else
        echo "$status $ms"
      fi >>"$results/$guest.$loop"
    done
  ) &
  loop_pids+=($!)
done
wait "${loop_pids[@]}"
kill "$watcher" 2>/dev/null
dmesg -c | grep -e CIFS -e nfs -e lockd -e statd >"$results/$guest.kernel" 2>/dev/null
rm -f "$pauses" "$running".*
touch "$results/$guest.done"
