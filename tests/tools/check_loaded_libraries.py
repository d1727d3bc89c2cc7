#!/usr/bin/env python3
"""Fails when a program is linked against a library it must not load at start.

A library a program loads only when it needs it (FFmpeg's, loaded when a
video is first opened) costs every start of a program that links it tens of
milliseconds in the dynamic loader. A direct call into one from the
programs' own code links it again, unnoticed, and this test says so.

    check_loaded_libraries.py PROGRAM PATTERN...
"""
import re
import subprocess
import sys


def main() -> int:
    program, patterns = sys.argv[1], sys.argv[2:]
    dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True,
                             text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    if not needed:
        print(f"{program}: no NEEDED entries read", file=sys.stderr)
        return 1
    bad = [name for name in needed for p in patterns if re.search(p, name)]
    for name in bad:
        print(f"{program} is linked against {name}, which it should load only when needed",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
