#!/usr/bin/env python3
"""Measures saves where nodes meet, by hand: NODES nodes at once on each
board directory given (one for a single machine, two mounts of one volume
for two machines), each making RUNS saves in a row, first with the tool
(Vellmsgs 1) and then with tally_blocking_baseline, the C program that
does the same file work and waits for the lock with a blocking
F_OFD_SETLKW, and tally_fenced_baseline, the same with the checks before
the rename, where it is built, in turns, TRIES times each. For every try:
the whole time from the first start to the last end, saves a second, and
the median, p99 and longest time of one run; then the medians over the
tries and the ratios of the tool's to the C programs'. Each try checks that every amount
landed.

With --lone, one node on each board directory instead, RUNS saves in a
row each, and the median time of one save.

Usage: contention.py TOOL-DIR NODES RUNS TRIES BOARD-DIR [BOARD-DIR...] [--lone]
  (TOOL-DIR holds Vellmsgs and tally_blocking_baseline)
"""
import os
import statistics
import subprocess
import sys
import threading
import time

RECORD_SIZE = 5666
POSTS = 5442


def posts(board):
    with open(os.path.join(board, "Status.Dat"), "rb") as f:
        record = f.read(RECORD_SIZE)
    return int.from_bytes(record[POSTS:POSTS + 2], "little", signed=True)


def reset(board):
    with open(os.path.join(board, "Status.Dat"), "wb") as f:
        f.write(bytes(RECORD_SIZE))
        f.flush()
        os.fsync(f.fileno())


def one_try(argv, boards, nodes, runs):
    """Runs nodes loops on each board at once; returns the whole time and every run's time."""
    reset(boards[0])
    times = []
    failures = []
    lock = threading.Lock()
    start_line = threading.Barrier(nodes * len(boards) + 1)

    def node(board):
        start_line.wait()
        mine = []
        for _ in range(runs):
            began = time.perf_counter()
            status = subprocess.run(argv, cwd=board, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode
            mine.append(time.perf_counter() - began)
            if status != 0:
                with lock:
                    failures.append(status)
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=node, args=(board,)) for board in boards for _ in range(nodes)]
    for thread in threads:
        thread.start()
    start_line.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    whole = time.perf_counter() - began
    expected = nodes * runs * len(boards)
    landed = posts(boards[0])
    if failures or landed != expected:
        sys.exit(f"{argv[0]}: {len(failures)} runs failed, {expected - landed} amounts lost")
    return whole, times


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]


def main():
    args = [a for a in sys.argv[1:] if a != "--lone"]
    lone = "--lone" in sys.argv
    tools, nodes, runs, tries, boards = os.path.abspath(args[0]), int(args[1]), int(args[2]), int(args[3]), args[4:]
    if lone:
        nodes = 1
    contenders = {
        "tool": [os.path.join(tools, "Vellmsgs"), "1"],
        "C": [os.path.join(tools, "tally_blocking_baseline"), "1"],
    }
    # The C program with the checks before the rename, where it is built.
    fenced = os.path.join(tools, "tally_fenced_baseline")
    if os.path.exists(fenced):
        contenders["fenced C"] = [fenced, "1"]
    figures = {name: [] for name in contenders}
    for attempt in range(tries):
        for name, argv in contenders.items():
            whole, times = one_try(argv, boards, nodes, runs)
            row = {"whole": whole, "per_second": len(times) / whole, "median": statistics.median(times),
                   "p99": p99(times), "longest": max(times)}
            figures[name].append(row)
            print(f"try {attempt + 1} {name:8}: whole {whole:7.3f} s, {row['per_second']:6.1f} saves/s, "
                  f"run median {row['median'] * 1e3:7.1f} ms, p99 {row['p99'] * 1e3:7.1f} ms, "
                  f"longest {row['longest'] * 1e3:7.1f} ms", flush=True)
    what = (f"{len(boards)} board director{'ies' if len(boards) > 1 else 'y'}, "
            f"{nodes} node{'s' if nodes > 1 else ''} on each x {runs} runs, medians of {tries} tries")
    print(what)
    for key, label in (("whole", "whole (s)"), ("per_second", "saves a second"), ("median", "run median (ms)"),
                       ("p99", "run p99 (ms)"), ("longest", "longest run (ms)")):
        scale = 1e3 if key in ("median", "p99", "longest") else 1
        tool = statistics.median(row[key] for row in figures["tool"])
        c = statistics.median(row[key] for row in figures["C"])
        line = f"  {label:18} tool {tool * scale:9.3f}   C {c * scale:9.3f}   ratio {tool / c:5.2f}"
        if "fenced C" in figures:
            f = statistics.median(row[key] for row in figures["fenced C"])
            line += f"   fenced C {f * scale:9.3f}   tool / fenced C {tool / f:5.2f}"
        print(line)


if __name__ == "__main__":
    main()
