#!/bin/bash
# Runs on a guest of tests/network_board.sh (from its share): LOOPS loops
# of RUNS saves at once in the board folder BOARD, started together once
# the file /share/go.TAG is there, each save killed after BOUND seconds.
# Each loop's runs go to /share/results/TAG/GUEST.LOOP as they end, a line a run: its
# status, then "not-found" for the not-found screen or its run-time error.
# /share/results/TAG/GUEST.done says that all have ended. The save is
# Vellmsgs 1, or the command given after BOUND.
#   guest_runs.sh TAG BOARD LOOPS RUNS BOUND [COMMAND...]
tag=$1 board=$2 loops=$3 runs=$4 bound=$5
shift 5
[ $# -gt 0 ] || set -- /share/Vellmsgs 1
guest=$(hostname)
results=/share/results/$tag
mkdir -p "$results"
until [ -e "/share/go.$tag" ]; do sleep 0.05; done
for loop in $(seq "$loops"); do
  (
    cd "$board" || exit 1
    for _ in $(seq "$runs"); do
      status=0
      timeout -s KILL "$bound" "$@" </dev/null >"/tmp/run.$tag.$loop" 2>&1 || status=$?
      if grep -q "could not find the Status.Dat file" "/tmp/run.$tag.$loop"; then
        echo "$status not-found"
      else
        echo "$status $(grep -ao 'Runtime error [0-9]* at [0-9A-F:]*' "/tmp/run.$tag.$loop" | head -1)"
      fi >>"$results/$guest.$loop"
    done
  ) &
done
wait
dmesg -c | grep -e CIFS -e nfs -e lockd -e statd >"$results/$guest.kernel" 2>/dev/null
touch "$results/$guest.done"
