#!/usr/bin/env python3
"""Measures the break key during the wait for the save lock, by hand: a
holder that never lets go (this script, with a lock on the first byte of
Status.Lck), VELL-OUT 3 150 on a pseudo-terminal waiting for it, and Ctrl-C typed
once its request waits in the kernel. Each try gives the time from the key
to the tool's end, which must be status 255 with "^C" on the screen.

Usage: break_latency.py VELL-OUT [TRIES]  (the path of a VELL-OUT)
"""
import fcntl
import os
import pty
import select
import statistics
import sys
import tempfile
import time

from measure import read_to_end

RECORD_SIZE = 5666


def waiting_requests(lock_path):
    inode = f":{os.stat(lock_path).st_ino} "
    with open("/proc/locks") as locks:
        return sum(1 for line in locks if inode in line and "->" in line)


def one_try(tool, board):
    lock_path = os.path.join(board, "Status.Lck")
    holder = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(board)
        os.execv(tool, [tool, "3", "150"])
    output = b""
    deadline = time.monotonic() + 10
    while waiting_requests(lock_path) == 0:
        if time.monotonic() > deadline:
            sys.exit("the tool never waited for the lock")
        if select.select([fd], [], [], 0.005)[0]:
            output += os.read(fd, 65536)
    typed = time.perf_counter()
    os.write(fd, b"\x03")
    output += read_to_end(fd)
    _, status = os.waitpid(pid, 0)
    took = time.perf_counter() - typed
    os.close(fd)
    os.close(holder)
    return took, os.waitstatus_to_exitcode(status), b"^C" in output


def main():
    tool = os.path.abspath(sys.argv[1])
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    board = tempfile.mkdtemp(prefix="tally-break-")
    with open(os.path.join(board, "Status.Dat"), "wb") as f:
        f.write(bytes(RECORD_SIZE))
    times, good = [], 0
    for _ in range(tries):
        took, status, shown = one_try(tool, board)
        times.append(took)
        good += status == 255 and shown
    within = sum(1 for t in times if t <= 0.1)
    print(f"the break key during the wait for the lock: {good} of {tries} ended with 255 and ^C, "
          f"{within} of {tries} within 100 ms; median {statistics.median(times) * 1e3:.1f} ms, "
          f"longest {max(times) * 1e3:.1f} ms")
    os.system(f"rm -rf {board}")


if __name__ == "__main__":
    main()
