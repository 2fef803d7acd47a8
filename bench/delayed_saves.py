#!/usr/bin/env python3
"""Measures saves over a GlusterFS board at a network's delay, by hand
(bench/delayed_gluster.sh runs it): the tool (Vellmsgs 1) against the C
programs that do the same file work, tally_blocking_baseline ("C") and
tally_fenced_baseline ("fenced C", the same built with FENCED_CHECKS: with
the three checks before the rename, one after the other).

  lone saves: ROUNDS saves in a row on one mount, each round running every
    contender once in a rotating order; median and p90 of one save
  brick requests: the requests reaching the brick per save, from
    `gluster volume profile VOLUME info incremental` around SAVES saves
  contention: 5 nodes on each mount x 20 saves at once; whole, p99, longest

Usage: delayed_saves.py TOOL-DIR VOLUME MOUNT-A MOUNT-B [ROUNDS]
Every amount must land and every save end with 0.
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contention  # noqa: E402

PROFILED_SAVES = 20


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def one_save(argv, board):
    began = time.perf_counter()
    status = subprocess.run(argv, cwd=board, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    took = time.perf_counter() - began
    if status != 0:
        sys.exit(f"{argv[0]}: a lone save ended with {status}")
    return took


def lone_saves(contenders, board, rounds):
    contention.reset(board)
    times = {name: [] for name in contenders}
    names = list(contenders)
    for round_number in range(rounds):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            times[name].append(one_save(contenders[name], board))
    landed = contention.posts(board)
    if landed != rounds * len(names):
        sys.exit(f"lone saves: {rounds * len(names) - landed} amounts lost")
    return times


def brick_calls(volume):
    """The requests the brick has had since the last incremental look."""
    out = subprocess.run(["gluster", "--mode=script", "volume", "profile", volume, "info", "incremental"],
                         capture_output=True, text=True, check=True).stdout
    calls = {}
    # Rows: %-latency, average, least, most (each with its unit), calls, request.
    row = re.compile(r"^\s*[\d.]+\s+[\d.]+ \w+\s+[\d.]+ \w+\s+[\d.]+ \w+\s+(\d+)\s+(\w+)\s*$")
    for line in out.splitlines():
        match = row.match(line)
        if match:
            calls[match.group(2)] = calls.get(match.group(2), 0) + int(match.group(1))
    return calls


def requests_per_save(contenders, board, volume):
    subprocess.run(["gluster", "--mode=script", "volume", "profile", volume, "start"], capture_output=True)
    figures = {}
    for name, argv in contenders.items():
        contention.reset(board)
        brick_calls(volume)
        for _ in range(PROFILED_SAVES):
            one_save(argv, board)
        calls = brick_calls(volume)
        figures[name] = (sum(calls.values()) / PROFILED_SAVES,
                         {request: count / PROFILED_SAVES for request, count in sorted(calls.items())})
    subprocess.run(["gluster", "--mode=script", "volume", "profile", volume, "stop"], capture_output=True)
    return figures


def main():
    tools, volume, mount_a, mount_b = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 50
    contenders = {
        "tool": [os.path.join(tools, "Vellmsgs"), "1"],
        "C": [os.path.join(tools, "tally_blocking_baseline"), "1"],
        "fenced C": [os.path.join(tools, "tally_fenced_baseline"), "1"],
    }
    times = lone_saves(contenders, mount_a, rounds)
    print(f"lone saves, {rounds} rounds in a rotating order:")
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        print(f"  {name:9} median {medians[name] * 1e3:7.1f} ms  p90 {percentile(values, 0.9) * 1e3:7.1f} ms")
    print(f"  tool / C {medians['tool'] / medians['C']:.3f}   tool / fenced C "
          f"{medians['tool'] / medians['fenced C']:.3f}   fenced C / C {medians['fenced C'] / medians['C']:.3f}",
          flush=True)
    print(f"brick requests per save ({PROFILED_SAVES} saves each):")
    for name, (total, by_request) in requests_per_save(contenders, mount_a, volume).items():
        detail = ", ".join(f"{request} {count:g}" for request, count in by_request.items())
        print(f"  {name:9} {total:5.1f}  ({detail})", flush=True)
    print("contention, 5 nodes on each mount x 20 saves:")
    rows = {}
    for name, argv in contenders.items():
        whole, run_times = contention.one_try(argv, [mount_a, mount_b], 5, 20)
        rows[name] = (whole, contention.p99(run_times), max(run_times))
        print(f"  {name:9} whole {whole:7.2f} s  p99 {rows[name][1] * 1e3:7.1f} ms  longest "
              f"{rows[name][2] * 1e3:7.1f} ms", flush=True)
    for other in ("C", "fenced C"):
        ratios = [rows["tool"][i] / rows[other][i] for i in range(3)]
        print(f"  tool / {other}: whole {ratios[0]:.2f}  p99 {ratios[1]:.2f}  longest {ratios[2]:.2f}")


if __name__ == "__main__":
    main()
