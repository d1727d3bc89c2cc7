#!/usr/bin/env python3
"""The MIME types of the desktop entry, from the formats the program reads.

    python3 packaging/tools/desktop_mime_types.py --cli PICTOREL_CLI [--write | --check]

Takes every file name extension that `pictorel-cli formats` lists as read,
builds a MIME database of the system's type definitions (share/mime/packages)
and Pictorel's own (packaging/pictorel-mime.xml) with update-mime-database,
and names each extension's types from it. Every extension must have a type:
one the database lacks is added to pictorel-mime.xml.

--write puts the types into the MimeType= line of packaging/pictorel.desktop;
--check (for the test suite) fails when that line misses a type of a format
the program reads, or names a type of none; with neither, the types are
printed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

PACKAGING = Path(__file__).resolve().parents[1]
DESKTOP = PACKAGING / "pictorel.desktop"
OWN_TYPES = PACKAGING / "pictorel-mime.xml"
SYSTEM_TYPES = Path("/usr/share/mime/packages")


def read_extensions(cli):
    """The extensions of every format `formats` lists as read, lower case."""
    listing = subprocess.run([cli, "formats"], check=True, capture_output=True, text=True).stdout
    extensions = []
    for line in listing.splitlines():
        columns = line.split("\t")
        if len(columns) >= 3 and columns[2].startswith("reads"):
            extensions += [e.lstrip(".").lower() for e in columns[1].split()]
    if not extensions:
        sys.exit("desktop_mime_types: `formats` listed no format that is read")
    return extensions


def types_by_extension():
    """Extension -> set of MIME types, from a database built of the system's
    definitions and ours (globs of the form *.ext only)."""
    if not SYSTEM_TYPES.is_dir() or not shutil.which("update-mime-database"):
        sys.exit("desktop_mime_types: needs the shared MIME database (Debian: shared-mime-info)")
    with tempfile.TemporaryDirectory(prefix="pictorel-mime-") as folder:
        packages = Path(folder) / "mime" / "packages"
        packages.mkdir(parents=True)
        for definition in SYSTEM_TYPES.glob("*.xml"):
            if definition.name != OWN_TYPES.name:
                shutil.copy(definition, packages)
        shutil.copy(OWN_TYPES, packages)
        # With the new database on the search path it is built without a note
        # that applications would not find it.
        environment = dict(os.environ, XDG_DATA_DIRS=folder)
        subprocess.run(["update-mime-database", str(packages.parent)], check=True,
                       stdout=subprocess.DEVNULL, env=environment)
        globs = (packages.parent / "globs2").read_text(encoding="utf-8")
    found = {}
    for line in globs.splitlines():
        if line.startswith("#"):
            continue
        parts = line.split(":")
        if len(parts) < 3 or not parts[2].startswith("*.") or any(c in parts[2][2:] for c in "*?["):
            continue
        found.setdefault(parts[2][2:].lower(), set()).add(parts[1])
    return found


def desktop_types():
    for line in DESKTOP.read_text(encoding="utf-8").splitlines():
        if line.startswith("MimeType="):
            return [t for t in line[len("MimeType="):].split(";") if t]
    sys.exit(f"desktop_mime_types: {DESKTOP} has no MimeType= line")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--write", action="store_true")
    action.add_argument("--check", action="store_true")
    args = parser.parse_args()

    database = types_by_extension()
    faults = []
    needed = {}  # extension -> its types
    for extension in read_extensions(args.cli):
        if extension not in database:
            faults.append(f".{extension} is read but has no MIME type: add it to {OWN_TYPES.name}")
        needed[extension] = database.get(extension, set())
    derived = sorted(set().union(*needed.values()))

    if args.write:
        lines = DESKTOP.read_text(encoding="utf-8").splitlines()
        lines = [("MimeType=" + ";".join(derived) + ";") if l.startswith("MimeType=") else l
                 for l in lines]
        DESKTOP.write_text("\n".join(lines) + "\n", encoding="utf-8")
    elif args.check:
        listed = desktop_types()
        for extension, types in needed.items():
            if types and not types & set(listed):
                faults.append(f"MimeType= names none of the types of .{extension}: "
                              f"{', '.join(sorted(types))}")
        for t in listed:
            if t not in derived:
                faults.append(f"MimeType= names {t}, the type of no format the program reads")
        if len(set(listed)) != len(listed):
            faults.append("MimeType= names a type twice")
    else:
        print("\n".join(derived))
    for fault in faults:
        print(fault)
    if args.check and not faults:
        print(f"{len(needed)} extensions, {len(desktop_types())} MIME types: they agree")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
