#!/usr/bin/env python3
"""Measures the tools by hand, side by side in one run:

1. wall time of a report-mode run of VELL-OUT against tally_baseline, a
   static program that does only the same file work and writes the same
   screen bytes: the release build (fully static) and the default Release
   build, each without a terminal (no controlling terminal, standard output
   to /dev/null) and on a pseudo-terminal;
2. the write calls and bytes that reach the terminal for the whole
   report-mode screen, and for 160 one-character statements in random
   colours (console_probe banner), with the longest colour sequence;
3. the peak memory (maximum resident set) of a report-mode run, taken by a
   small launcher (tally_peak_memory) so that it is the tool's own.

Usage: measure.py BUILD-DIR RELEASE-BUILD-DIR [RUNS]
  (Release builds with -DTALLY_BENCH=ON, the second also with -DTALLY_RELEASE=ON)
"""
import os
import pty
import random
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


def read_to_end(fd):
    """What a pseudo-terminal's master side gives until its process has closed it."""
    output = b""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        output += data
    return output


def run_on_pty(argv, cwd):
    """Runs argv on a fresh pseudo-terminal; returns seconds, output, rusage."""
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(argv[0], argv)
    output = read_to_end(fd)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    os.close(fd)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return seconds, output, usage


def run_without_terminal(argv, cwd, stdout=subprocess.DEVNULL):
    """Runs argv in a new session, so with no controlling terminal; returns seconds, rusage."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return seconds, usage


def cpu_seconds(usage):
    return usage.ru_utime + usage.ru_stime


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
    release = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build-bench-release")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    tool = os.path.join(build, "VELL-OUT")
    release_tool = os.path.join(release, "VELL-OUT")
    baseline = os.path.join(release, "tally_baseline")
    probe = os.path.join(build, "console_probe")
    board = make_board()

    # The baseline writes what the tool writes: the screen with its escape
    # sequences on a terminal, plain text without one.
    _, screen, _ = run_on_pty([tool, "3", "150"], board)
    screen_file = os.path.join(board, "screen.bytes")
    with open(screen_file, "wb") as f:
        f.write(screen.replace(b"\r\r\n", b"\r\n"))
    plain_file = os.path.join(board, "plain.bytes")
    with open(plain_file, "wb") as f:
        run_without_terminal([tool, "3", "150"], board, stdout=f)

    # One round runs every contender once, in a new random order each time,
    # so that a slow moment of the disk, or the journal's flush after a run,
    # falls on all of them alike.
    contenders = {
        ("release", "none"): lambda: run_without_terminal([release_tool, "3", "150"], board),
        ("default", "none"): lambda: run_without_terminal([tool, "3", "150"], board),
        ("baseline", "none"): lambda: run_without_terminal([baseline, plain_file], board),
        ("release", "pty"): lambda: run_on_pty([release_tool, "3", "150"], board)[::2],
        ("default", "pty"): lambda: run_on_pty([tool, "3", "150"], board)[::2],
        ("baseline", "pty"): lambda: run_on_pty([baseline, screen_file], board)[::2],
    }
    wall = {key: [] for key in contenders}
    cpu = {key: [] for key in contenders}
    order = random.Random(10)
    for _ in range(runs):
        keys = list(contenders)
        order.shuffle(keys)
        for key in keys:
            seconds, usage = contenders[key]()
            wall[key].append(seconds)
            cpu[key].append(cpu_seconds(usage))
    median = {key: statistics.median(values) for key, values in wall.items()}
    median_cpu = {key: statistics.median(values) for key, values in cpu.items()}

    peak_file = os.path.join(board, "peak")
    run_on_pty([os.path.join(build, "tally_peak_memory"), peak_file, tool, "3", "150"], board)
    with open(peak_file) as f:
        peak_kib = int(f.read())
    screen_calls, screen_bytes = terminal_writes([tool, "3", "150"], board)
    banner_calls, banner_bytes = terminal_writes([probe, "banner"], board)
    _, banner_output, _ = run_on_pty([probe, "banner"], board)
    sequences = colour_sequences(banner_output)
    changes = [s for s in sequences if s != b"\x1b[0m"]

    for figure, title in ((median, "wall time"), (median_cpu, "CPU time (user + system) of the run's process")):
        print(f"report-mode run of VELL-OUT, {title}, medians of {runs} runs each (ms), and ratio to the static baseline:")
        print("                                          no terminal       pseudo-terminal")
        for key, label in (("release", "release VELL-OUT (fully static)"),
                           ("default", "Release build (libstdc++ inside)"),
                           ("baseline", "baseline (static C-style program)")):
            cells = [f"{figure[key, mode] * 1e3:7.3f}  {figure[key, mode] / figure['baseline', mode]:4.2f}"
                     for mode in ("none", "pty")]
            print(f"  {label:36}{cells[0]:>14}    {cells[1]:>14}")
    print("target for the release VELL-OUT's wall time: at most 1.10 in both")
    print(f"terminal writes for the whole report screen: {screen_calls} calls, {screen_bytes} bytes (target at most 4 calls)")
    print(f"terminal writes for 160 statements:          {banner_calls} calls, {banner_bytes} bytes (target at most 3 calls)")
    print(f"colour changes among them:                   {len(changes)}, longest {max(map(len, changes))} bytes (target at most 8)")
    print(f"peak memory (maximum resident set):          {peak_kib / 1024:.2f} MiB (target under 4 MiB)")
    subprocess.run(["rm", "-rf", board], check=False)


if __name__ == "__main__":
    main()
