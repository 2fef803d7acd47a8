# The cases of a board shared by two machines (sourced by tests/*_board.sh),
# on two mounts of one distributed file system, $work/a and $work/b, with
# the tools under test in $tools (Vellmsgs and lock_holder). Each case
# fails the test with what it saw.

# The posts counter of Status.Dat in a board directory.
posts() { od -An -t d2 -j 5442 -N 2 "$1/Status.Dat" | tr -d ' '; }

# Waits up to 10 s for a command to succeed.
wait_for() {
  for _ in $(seq 1000); do "$@" && return 0; sleep 0.01; done
  return 1
}

# Many runs at once, LOOPS loops of RUNS runs, half of them on each
# machine: every run ends with 0, none shows the not-found screen (which
# ends with 0 as well, its amount not saved), and every amount lands.
# Leaves the counter in total.
#   board_many_runs_at_once LOOPS RUNS
board_many_runs_at_once() {
  local loops=$1 runs=$2 loop mount_point failed not_found
  local -a loop_pids=()
  head -c 5666 /dev/zero >"$work/a/Status.Dat"
  for loop in $(seq "$loops"); do
    mount_point=$([ $((loop % 2)) -eq 0 ] && echo a || echo b)
    (
      cd "$work/$mount_point"
      for _ in $(seq "$runs"); do
        status=0
        "$tools/Vellmsgs" 1 </dev/null >"$work/run.$loop.out" 2>&1 || status=$?
        cat "$work/run.$loop.out"
        [ $status -eq 0 ] || echo failed
      done
    ) >"$work/loop.$loop.log" &
    loop_pids+=($!)
  done
  wait "${loop_pids[@]}"
  failed=$(cat "$work"/loop.*.log | grep -c '^failed$' || true)
  total=$(posts "$work/b")
  echo "many runs at once: $((loops * runs)) runs, $failed failed, counter $total"
  [ "$failed" -eq 0 ] || { grep -h "Runtime error" "$work"/loop.*.log | sort | uniq -c >&2; fail "$failed runs failed"; }
  not_found=$(cat "$work"/loop.*.log | grep -c "could not find the Status.Dat file" || true)
  [ "$not_found" -eq 0 ] || fail "$not_found runs showed the not-found screen"
  [ "$total" -eq $((loops * runs)) ] || fail "$((loops * runs - total)) amounts were lost"
}

# The break key while the other machine holds the lock: 255, nothing
# saved. The holder on a goes on holding it; its id is left in holder.
board_break_key_while_the_other_holds_the_lock() {
  local waiting status=0
  (cd "$work/a" && exec "$tools/lock_holder") &
  holder=$!
  wait_for test -e "$work/a/held" || fail "the lock holder never took the lock"
  (cd "$work/b" && exec env --default-signal=INT "$tools/Vellmsgs" 1 </dev/null >"$work/broken.out" 2>&1) &
  waiting=$!
  wait_for grep -q "Adjusted Total" "$work/broken.out" || fail "the run never showed its totals"
  sleep 0.5
  kill -0 $waiting 2>/dev/null || fail "the run did not wait for the lock: $(cat "$work/broken.out")"
  kill -INT $waiting
  wait_for sh -c "! kill -0 $waiting 2>/dev/null" || fail "the break key did not end the wait"
  wait $waiting || status=$?
  [ $status -eq 255 ] || fail "the broken-off run ended with $status: $(cat "$work/broken.out")"
  grep -q '\^C' "$work/broken.out" || fail "no ^C on the broken-off run's screen"
  [ "$(posts "$work/a")" -eq "$total" ] || fail "the broken-off run saved"
  echo "the break key while the other machine holds the lock: 255, nothing saved"
}

# The holder on a killed while a run on b waits: the waiting run then
# saves.
board_holder_killed_while_the_other_waits() {
  local waiting status=0
  (cd "$work/b" && exec "$tools/Vellmsgs" 1 </dev/null >"$work/waiting.out" 2>&1) &
  waiting=$!
  wait_for grep -q "Adjusted Total" "$work/waiting.out" || fail "the waiting run never showed its totals"
  sleep 0.5
  kill -0 $waiting 2>/dev/null || fail "the run did not wait for the lock: $(cat "$work/waiting.out")"
  [ "$(posts "$work/a")" -eq "$total" ] || fail "a run saved while the other machine held the lock"
  kill -KILL $holder
  wait $holder 2>/dev/null || true
  wait_for sh -c "! kill -0 $waiting 2>/dev/null" || fail "the lock of the killed holder was never freed"
  wait $waiting || status=$?
  [ $status -eq 0 ] || fail "the waiting run ended with $status: $(cat "$work/waiting.out")"
  [ "$(posts "$work/a")" -eq $((total + 1)) ] || fail "the waiting run's amount did not land"
  echo "a holder killed on one machine: the run waiting on the other saved"
}
