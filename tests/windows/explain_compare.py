#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""explain_compare.py LINUX_LINE_FILE WINDOWS_LINE_FILE

Compares two `zarngeo-query --explain --json` lines, the Linux tool's and the
Windows tool's for the same query: "url", "status", "outcome", "record" and
"explain.rules" must be equal. The rest names the platform (its TLS
library, its proxy settings, its hints) and may differ. Prints the
differences and exits 1 when there are any.
"""
import json
import sys


def load(path):
    with open(path, "rb") as text:
        data = text.read()
    lines = data.split(b"\r\n") if b"\r\n" in data else data.split(b"\n")
    if len([line for line in lines if line]) != 1:
        raise SystemExit(f"{path}: not one line: {data!r}")
    return json.loads(lines[0])


def main():
    linux, windows = load(sys.argv[1]), load(sys.argv[2])
    problems = []
    for name in ("url", "status", "outcome", "record"):
        if linux.get(name) != windows.get(name):
            problems.append(f"{name}: Linux {linux.get(name)!r}, Windows {windows.get(name)!r}")
    rules = [side.get("explain", {}).get("rules") for side in (linux, windows)]
    if rules[0] is None or rules[0] != rules[1]:
        problems.append(f"explain.rules: Linux {rules[0]!r}, Windows {rules[1]!r}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
