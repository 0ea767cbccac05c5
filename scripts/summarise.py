#!/usr/bin/env python3
"""Add up JUnit reports into one line: 'N passed, N failed' (', N skipped' when any).

A report NAME.rerun.xml holds a second run of the tests that failed in NAME.xml: a test that
passed there counts as passed, and the line names it as one that passed only on a second
attempt ('N passed, N failed (K passed only on a second attempt: A, B)'), so that a test that
fails on its first try is seen and mended rather than hidden by the rerun.

  summarise.py REPORT...        the line; its status is 0 only when nothing failed
  summarise.py --failed REPORT  a CTest -R pattern that matches exactly the tests that failed
                                in the report (nothing when none did)
"""
import re
import sys
import xml.etree.ElementTree as ET

RERUN = ".rerun.xml"


def outcomes(path):
    """The report's test cases in order: ((class name, name), 'passed', 'failed' or 'skipped')."""
    found = []
    for case in ET.parse(path).iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            outcome = "failed"
        elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            outcome = "skipped"
        else:
            outcome = "passed"
        found.append(((case.get("classname") or "", case.get("name") or ""), outcome))
    return found


def read(path):
    """outcomes(path), or None (and why, on standard error) when it cannot be read."""
    try:
        return outcomes(path)
    except (OSError, ET.ParseError) as error:
        print(f"summarise: {path}: {error}", file=sys.stderr)
        return None


def main(argv):
    if argv[:1] == ["--failed"]:
        if len(argv) != 2:
            print("usage: summarise.py --failed REPORT", file=sys.stderr)
            return 2
        found = read(argv[1])
        if found is None:
            return 1
        names = [name for (_, name), outcome in found if outcome == "failed"]
        if names:
            print("^(" + "|".join(re.sub(r"([][\\^$.|?*+(){}])", r"\\\1", name) for name in names) + ")$")
        return 0

    passed = failed = skipped = 0
    second = []
    reruns = {path[: -len(RERUN)] + ".xml": path for path in argv if path.endswith(RERUN)}
    for path in argv:
        if path.endswith(RERUN):
            continue
        first = read(path)
        again = read(reruns[path]) if path in reruns else []
        if first is None or again is None:
            failed += 1
            continue
        again = dict(again)
        for key, outcome in first:
            if outcome == "failed" and key in again:
                outcome = again[key]
                if outcome == "passed":
                    second.append(key[1])
            if outcome == "failed":
                failed += 1
            elif outcome == "skipped":
                skipped += 1
            else:
                passed += 1
    for rerun in reruns.values():
        if rerun[: -len(RERUN)] + ".xml" not in argv:
            print(f"summarise: {rerun}: no first run beside it", file=sys.stderr)
            failed += 1

    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    if second:
        line += f" ({len(second)} passed only on a second attempt: {', '.join(second)})"
    print(line)
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
