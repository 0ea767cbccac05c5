#!/usr/bin/env python3
"""Check that nothing a run started is still running, and end what is.

  leftovers.py [--junit FILE] [--root PID] [--wait SECONDS] VARIABLE

The run is told by an environment variable that the run's command exported with a value of its
own (scripts/test-all.sh exports PLASKETON_TEST_RUN): every process started under it, however
detached (its own session, a parent that ended), still carries VARIABLE=VALUE in the environment
it was started with. Processes below --root count too, whatever their environment. Other
programs on the machine (other users', or the same user's other runs) are never counted or
touched.

What is still there after --wait seconds (default 10: what was just told to end may take a
moment) is named, one line each, then ended (SIGTERM, and SIGKILL a few seconds later), and the
status is 1. --junit writes the check as one JUnit test case (as scripts/summarise.py reads them).
"""
import argparse
import os
import signal
import sys
import time
from xml.sax.saxutils import quoteattr


def stat_of(pid):
    """(state, parent) of the process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return fields[0].decode(), int(fields[1])
    except (OSError, IndexError, ValueError):
        return None


def environment_has(pid, entry):
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return entry in environ.read().split(b"\0")
    except OSError:
        return False  # gone, or another user's


def described(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            args = cmdline.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        args = ""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            name = comm.read().strip()
    except OSError:
        name = "?"
    state = stat_of(pid)
    parent = f", parent {state[1]}" if state else ""
    return f"{pid} {name}{parent}: {args[:300]}"


def ancestors():
    chain, pid = set(), os.getpid()
    while pid > 0:
        chain.add(pid)
        state = stat_of(pid)
        pid = state[1] if state else 0
    return chain


def below(pid, root):
    seen = 0
    while pid > 1 and seen < 4096:
        state = stat_of(pid)
        if state is None:
            return False
        pid = state[1]
        if pid == root:
            return True
        seen += 1
    return False


def left(entry, root, mine):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        state = stat_of(pid)
        if state is None or state[0] == "Z":
            continue  # a zombie has ended; its parent, if it is ours, is counted
        if environment_has(pid, entry) or (root and below(pid, root)):
            found.append(pid)
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("variable")
    parser.add_argument("--junit")
    parser.add_argument("--root", type=int, default=0)
    parser.add_argument("--wait", type=float, default=10)
    options = parser.parse_args()
    value = os.environ.get(options.variable)
    if not value:
        print(f"leftovers: {options.variable} is not set: nothing tells this run's processes apart", file=sys.stderr)
        return 2
    entry = f"{options.variable}={value}".encode()
    mine = ancestors()

    deadline = time.monotonic() + options.wait
    found = left(entry, options.root, mine)
    while found and time.monotonic() < deadline:
        time.sleep(0.2)
        found = left(entry, options.root, mine)
    lines = [described(pid) for pid in found]
    for line in lines:
        print(f"leftovers: still running: {line}")
    if found:
        print(f"leftovers: {len(found)} process(es) started by this run outlived it: ending them")
        for pid in found:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        end = time.monotonic() + 5
        while left(entry, options.root, mine) and time.monotonic() < end:
            time.sleep(0.2)
        for pid in left(entry, options.root, mine):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    if options.junit:
        failure = ""
        if found:
            message = quoteattr(f"{len(found)} process(es) outlived the run: " + "; ".join(lines))
            failure = f"<failure message={message}/>"
        with open(options.junit, "w") as report:
            report.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                         f'<testsuite name="leftovers" tests="1" failures="{1 if found else 0}">\n'
                         f'  <testcase classname="leftovers" name="nothing the run started is left running">'
                         f"{failure}</testcase>\n</testsuite>\n")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
