#!/usr/bin/env python3
"""Fails when a program is linked against a library it must not load at start.

ImageMagick, LibRaw and libheif with its codecs cost every start of a
program that links them several milliseconds in the dynamic loader; only the
decoder program decodes with them, and pictorel-cli loads libheif itself
when it needs it. A call into one of them from the programs' own code links
it again, unnoticed, and this test says so.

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
        print(f"{program} is linked against {name}, which it should load only when needed "
              "(or leave to the decoder program)", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
