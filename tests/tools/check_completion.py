#!/usr/bin/env python3
"""Runs the bash completion of pictorel-cli as bash would on a few command
lines and checks its answers against the program: the commands and the
options of each command that --help lists, the fixed values it shows
("--depth 8|12"), the operations and fields that `ops` lists, and file names
by their extension.

    python3 tests/tools/check_completion.py PICTOREL_CLI COMPLETION_SCRIPT
"""
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

from faults import report

BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def complete(script, folder, words):
    """What the completion offers for the last word of words."""
    line = " ".join(shlex.quote(w) if w else "" for w in words)
    program = f"""
source {shlex.quote(str(BASH_COMPLETION))}
source {shlex.quote(script)}
cd {shlex.quote(str(folder))}
COMP_WORDS=({" ".join(shlex.quote(w) for w in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE={shlex.quote(line)}
COMP_POINT=${{#COMP_LINE}}
_pictorel_cli pictorel-cli {shlex.quote(words[-1])} {shlex.quote(words[-2])} 2>/dev/null
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    run = subprocess.run(["bash", "-c", program], capture_output=True, text=True, check=True)
    return set(run.stdout.split())


def help_facts(cli):
    """Commands, each command's options and the fixed values of options, from --help."""
    text = subprocess.run([cli, "--help"], capture_output=True, text=True, check=True).stdout
    commands, options, values = set(), {}, {}
    command = None
    for line in text.splitlines():
        first = re.match(r"^  (\S+)", line)
        if first:
            command = first.group(1)
            commands.add(command)
        elif not line.startswith("        "):
            command = None
        if command and not command.startswith("-"):
            options.setdefault(command, set()).update(OPTION.findall(line))
        for option, choices in re.findall(r"(--[a-z-]+) ([a-z0-9]+(?:\|[a-z0-9]+)+)\b", line):
            values[option] = set(choices.split("|"))
    return commands, options, values


def ops_facts(cli):
    """Operation -> its fields, from `ops`."""
    ops, current = {}, None
    for line in subprocess.run([cli, "ops"], capture_output=True, text=True, check=True).stdout.splitlines():
        heading = re.match(r"^([a-z-]+) \(code \d+\)", line)
        if heading:
            current = heading.group(1)
            ops[current] = set()
        elif current and line.strip() and not line.split()[0].startswith("-"):
            ops[current].add(line.split()[0])
    return ops


def main():
    cli, script = str(Path(sys.argv[1]).resolve()), str(Path(sys.argv[2]).resolve())
    if not BASH_COMPLETION.is_file():
        print(f"{BASH_COMPLETION} is missing (Debian: bash-completion)")
        return 1
    commands, options, values = help_facts(cli)
    ops = ops_facts(cli)
    faults = []

    def expect(words, wanted, exact, folder):
        got = complete(script, folder, [cli] + words)
        if (got != wanted) if exact else not wanted <= got:
            missing, extra = sorted(wanted - got), sorted(got - wanted) if exact else []
            faults.append(f"{' '.join(words)!r}: missing {missing}" + (f", extra {extra}" if extra else ""))

    with tempfile.TemporaryDirectory(prefix="pictorel-completion-") as name:
        folder = Path(name)
        for file in ("photo.JPG", "raw.nef", "scan.tiff", "notes.txt", "steps.json", "clip.mkv"):
            (folder / file).write_bytes(b"")
        (folder / "sub").mkdir()

        expect([""], commands | {"--help"}, True, folder)
        for command, wanted in options.items():
            expect([command, "--"], wanted, False, folder)
        for option, choices in values.items():
            expect(["video" if option.endswith("-mode") else "convert", option, ""], choices, True, folder)
        expect(["apply", "in.jpg", "out.jpg", "--op", ""], set(ops), True, folder)
        for op in ("levels", "convolution"):
            expect(["apply", "in.jpg", "out.jpg", "--op", op, "--set", ""],
                   {f + "=" for f in ops[op]}, True, folder)
        expect(["info", ""], {"photo.JPG", "raw.nef", "scan.tiff", "sub"}, True, folder)
        expect(["apply", "photo.JPG", ""], {"photo.JPG", "raw.nef", "scan.tiff", "sub"}, True, folder)
        expect(["video", "--in", ""], {"clip.mkv", "sub"}, True, folder)
        expect(["batch", "a.jpg", "b.jpg", "--batch", ""], {"steps.json", "sub"}, True, folder)
        expect(["batch", "--folder", ""], {"sub"}, True, folder)

    return report(faults, f"{len(commands)} commands, "
                          f"{sum(len(o) for o in options.values())} command options, "
                          f"{len(values)} value sets, {len(ops)} operations: {len(faults)} faults")


if __name__ == "__main__":
    sys.exit(main())
