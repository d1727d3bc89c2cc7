#!/usr/bin/env python3
"""Checks a manual page against its program: every command and option that
`PROGRAM --help` lists is an item of the page, every option the page
describes is one the program has (its help or its sources name it), and
every environment variable the program's code reads is described.

    python3 tests/tools/check_manual.py PROGRAM PAGE --sources DIR... [--help-sources DIR...]

--sources: the folders whose code the program runs (for the environment
variables it reads); --help-sources: those holding its option parsing, whose
"--option" literals may add options the help leaves out.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

from faults import report

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")
ENVIRONMENT_READ = re.compile(r'(?:getenv|qEnvironmentVariable\w*|qgetenv)\(\s*"([A-Z][A-Z0-9_]*)"')


def plain(roff):
    """The page's text with the escapes that matter here undone."""
    text = roff.replace("\\-", "-").replace("\\e", "\\")
    text = re.sub(r"\\f(\[[^]]*\]|.)", "", text)
    text = re.sub(r"\\\((..)", "", text)
    return text.replace('"', "")


def page_items(roff):
    """The heading line of every .TP item, by section: {section: [line, ...]}."""
    items, section, lines = {}, "", roff.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            section = plain(line[3:]).strip()
        elif line.startswith(".TP") and i + 1 < len(lines):
            items.setdefault(section, []).append(plain(lines[i + 1]))
    return items


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("page")
    parser.add_argument("--sources", nargs="+", default=[])
    parser.add_argument("--help-sources", nargs="+", default=[])
    args = parser.parse_args()

    help_text = subprocess.run([args.program, "--help"], capture_output=True, text=True,
                               check=True).stdout
    help_options = set(OPTION.findall(help_text))
    # A command is the first word of a help line indented by two spaces.
    help_commands = set(re.findall(r"^  ([a-z][a-z-]*)\b", help_text, re.MULTILINE))

    roff = Path(args.page).read_text(encoding="utf-8")
    items = page_items(roff)
    every_item = [line for lines in items.values() for line in lines]
    documented = set(OPTION.findall("\n".join(every_item)))
    item_words = {line.split()[1] for line in every_item if len(line.split()) > 1}

    faults = []
    for option in sorted(help_options - documented):
        faults.append(f"{option} is in --help but no item of {args.page}")
    for command in sorted(help_commands - item_words):
        faults.append(f"the command {command} is in --help but no item of {args.page}")

    accepted = set(help_options)
    for folder in args.help_sources:
        for source in Path(folder).rglob("*.cpp"):
            accepted |= set(re.findall(r'"(--[a-z][a-z0-9-]*)', source.read_text(errors="replace")))
    for option in sorted(documented - accepted):
        faults.append(f"{args.page} describes {option}, which the program does not take")

    read = set()
    for folder in args.sources:
        for source in Path(folder).rglob("*"):
            if source.suffix in (".cpp", ".h"):
                read |= set(ENVIRONMENT_READ.findall(source.read_text(errors="replace")))
    described = {line.split()[1] for line in items.get("ENVIRONMENT", []) if len(line.split()) > 1}
    for variable in sorted(read - described):
        faults.append(f"the program reads ${variable}, which ENVIRONMENT of {args.page} leaves out")

    return report(faults, f"{args.page}: {len(help_options)} options and "
                          f"{len(help_commands)} commands of --help, "
                          f"{len(read)} environment variables; {len(faults)} faults")


if __name__ == "__main__":
    sys.exit(main())
