#!/usr/bin/env python3
"""Measures the tools by hand, side by side in one run, on pseudo-terminals:

1. wall time of a report-mode run of VELL-OUT against tally_baseline, which
   does only the same file work and writes the same screen bytes;
2. the write calls and bytes that reach the terminal for the whole
   report-mode screen, and for 160 one-character statements in random
   colours (console_probe banner), with the longest colour sequence;
3. the peak memory (maximum resident set) of a report-mode run, taken by a
   small launcher (tally_peak_memory) so that it is the tool's own.

Usage: measure.py BUILD-DIR [RUNS]   (a Release build with -DTALLY_BENCH=ON)
"""
import os
import pty
import re
import statistics
import subprocess
import sys
import tempfile
import time

RECORD_SIZE = 5666


def make_board():
    board = tempfile.mkdtemp(prefix="tally-bench-")
    record = bytearray(RECORD_SIZE)
    record[5452:5454] = (12).to_bytes(2, "little")
    record[5458:5462] = (700).to_bytes(4, "little")
    with open(os.path.join(board, "Status.Dat"), "wb") as f:
        f.write(record)
    return board


def run_on_pty(argv, cwd):
    """Runs argv on a fresh pseudo-terminal; returns seconds, output, rusage."""
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(argv[0], argv)
    output = b""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        output += data
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return seconds, output, usage


def terminal_writes(argv, cwd):
    """Counts the write calls, and their bytes, on the handle of /dev/tty."""
    log = os.path.join(cwd, "strace.log")
    run_on_pty(["/usr/bin/strace", "-qq", "-e", "trace=openat,write,writev", "-o", log] + argv, cwd)
    tty_fds, calls, written = set(), 0, 0
    with open(log) as lines:
        for line in lines:
            opened = re.match(r'openat\(.*"/dev/tty".*\) = (\d+)', line)
            if opened:
                tty_fds.add(opened.group(1))
            wrote = re.match(r"writev?\((\d+),.*\) = (\d+)", line)
            if wrote and wrote.group(1) in tty_fds:
                calls += 1
                written += int(wrote.group(2))
    os.remove(log)
    return calls, written


def colour_sequences(output):
    return re.findall(rb"\x1b\[[0-9;]*m", output)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    tool = os.path.join(build, "VELL-OUT")
    baseline = os.path.join(build, "tally_baseline")
    probe = os.path.join(build, "console_probe")
    board = make_board()

    _, screen, _ = run_on_pty([tool, "3", "150"], board)
    screen_file = os.path.join(board, "screen.bytes")
    with open(screen_file, "wb") as f:
        f.write(screen.replace(b"\r\r\n", b"\r\n"))

    tool_times, baseline_times = [], []
    for _ in range(runs):
        seconds, _, _ = run_on_pty([tool, "3", "150"], board)
        tool_times.append(seconds)
        seconds, _, _ = run_on_pty([baseline, screen_file], board)
        baseline_times.append(seconds)
    peak_file = os.path.join(board, "peak")
    run_on_pty([os.path.join(build, "tally_peak_memory"), peak_file, tool, "3", "150"], board)
    with open(peak_file) as f:
        peak_kib = int(f.read())
    tool_median = statistics.median(tool_times)
    baseline_median = statistics.median(baseline_times)

    screen_calls, screen_bytes = terminal_writes([tool, "3", "150"], board)
    banner_calls, banner_bytes = terminal_writes([probe, "banner"], board)
    _, banner_output, _ = run_on_pty([probe, "banner"], board)
    sequences = colour_sequences(banner_output)
    changes = [s for s in sequences if s != b"\x1b[0m"]

    print(f"report-mode run of VELL-OUT, median of {runs}: {tool_median * 1e3:.3f} ms")
    print(f"baseline (same file work and screen bytes):  {baseline_median * 1e3:.3f} ms")
    print(f"wall time ratio tool/baseline:               {tool_median / baseline_median:.2f} (target at most 1.3)")
    print(f"terminal writes for the whole report screen: {screen_calls} calls, {screen_bytes} bytes (target at most 4 calls)")
    print(f"terminal writes for 160 statements:          {banner_calls} calls, {banner_bytes} bytes (target at most 3 calls)")
    print(f"colour changes among them:                   {len(changes)}, longest {max(map(len, changes))} bytes (target at most 8)")
    print(f"peak memory (maximum resident set):          {peak_kib / 1024:.2f} MiB (target under 4 MiB)")
    subprocess.run(["rm", "-rf", board], check=False)


if __name__ == "__main__":
    main()
