#!/usr/bin/env python3
"""Installs the build into a new prefix (cmake --install) and checks the
installed tree: every file a user or a desktop needs is in place (the guide
with every picture it shows, the desktop entry with its program and icon,
the picture types, the manual pages, the completion, the package's
documents); then moves the tree elsewhere and runs both programs from it:
the window opens a picture offscreen and keeps its settings in the user's
folder, never beside the installed program.

    python3 tests/tools/check_install.py BUILD_DIR SOURCE_DIR PHOTO [--decoder=0|1]

--decoder=1: the build has the decoder program, which must be installed too.
"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from faults import report

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("photo")
    parser.add_argument("--decoder", choices=("0", "1"), default="0")
    args = parser.parse_args()
    source = Path(args.source)
    faults = []

    with tempfile.TemporaryDirectory(prefix="pictorel-install-") as name:
        work = Path(name)
        prefix = work / "first"
        subprocess.run(["cmake", "--install", args.build, "--prefix", str(prefix)], check=True,
                       stdout=subprocess.DEVNULL)

        wanted = ["bin/pictorel", "bin/pictorel-cli", "share/pictorel/docs/guide.html",
                  "share/applications/pictorel.desktop", "share/mime/packages/pictorel.xml",
                  "share/icons/hicolor/scalable/apps/pictorel.svg",
                  "share/bash-completion/completions/pictorel-cli",
                  "share/doc/pictorel/copyright", "share/doc/pictorel/changelog.gz"]
        wanted += [f"share/icons/hicolor/{s}x{s}/apps/pictorel.png" for s in ICON_SIZES]
        if args.decoder == "1":
            wanted.append("libexec/pictorel/pictorel-decode")
        guide = (source / "docs" / "guide.html").read_text(encoding="utf-8")
        wanted += [f"share/pictorel/docs/{p}" for p in sorted(set(re.findall(r'src="([^":]+)"', guide)))]
        for path in wanted:
            if not (prefix / path).is_file():
                faults.append(f"{path} is not installed")

        for page in ("pictorel.1", "pictorel-cli.1"):
            installed = prefix / "share/man/man1" / (page + ".gz")
            if not installed.is_file():
                faults.append(f"share/man/man1/{page}.gz is not installed")
            elif gzip.decompress(installed.read_bytes()) != (source / "docs/man" / page).read_bytes():
                faults.append(f"share/man/man1/{page}.gz is not docs/man/{page}")

        desktop = (prefix / "share/applications/pictorel.desktop").read_text(encoding="utf-8")
        program = re.search(r"^Exec=(\S+)", desktop, re.MULTILINE).group(1)
        icon = re.search(r"^Icon=(\S+)", desktop, re.MULTILINE).group(1)
        if not (prefix / "bin" / program).is_file():
            faults.append(f"the desktop entry runs {program}, which is not installed in bin/")
        if not list((prefix / "share/icons/hicolor").glob(f"*/apps/{icon}.*")):
            faults.append(f"the desktop entry's icon {icon} is not installed")

        # The tree moved as a whole keeps working.
        moved = work / "moved"
        shutil.move(str(prefix), moved)
        config = work / "config"
        environment = dict(os.environ, HOME=str(work / "home"), XDG_CONFIG_HOME=str(config),
                           QT_QPA_PLATFORM="offscreen")
        version = subprocess.run([str(moved / "bin/pictorel-cli"), "--version"], capture_output=True,
                                 text=True, env=environment).stdout.split()[-1]
        changelog = gzip.decompress((moved / "share/doc/pictorel/changelog.gz").read_bytes()).decode()
        if not changelog.startswith(f"pictorel ({version}) "):
            faults.append(f"the changelog's entry is not for version {version}: {changelog.splitlines()[0]}")
        window = subprocess.run([str(moved / "bin/pictorel"), "--quit-after-load", args.photo],
                                capture_output=True, text=True, env=environment, timeout=120)
        if window.returncode != 0 or "pictorel: opened" not in window.stdout:
            faults.append(f"the moved window did not open {args.photo}: status {window.returncode}\n"
                          f"{window.stdout}{window.stderr}")
        beside = [p.name for p in (moved / "bin").iterdir() if p.suffix == ".ini"]
        if beside:
            faults.append(f"the installed window wrote {', '.join(beside)} beside itself")
        if not list(config.rglob("Pictorel.ini")):
            faults.append(f"the installed window kept no Pictorel.ini under $XDG_CONFIG_HOME")

    return report(faults, f"{len(wanted) + 2} installed files checked, the tree moved and run: "
                          f"{len(faults)} faults")


if __name__ == "__main__":
    sys.exit(main())
