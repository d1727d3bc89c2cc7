#!/usr/bin/env python3
"""Paired, alternating runs of whole commands on a shared machine.

    ROUNDS=20 bench/paired_runs.py '{"old": "old/pictorel-cli convert a.png o1.png",
                                     "new": "build/cli/pictorel-cli convert a.png o2.png"}'

Each round runs every command once, in turn, the first command of the round
turning round by round, so that a busy moment of the machine falls on all of
them alike. For each command: the median and the fastest wall time, and the
median CPU time (user + system of the command and every process it waited
for, decoders included).

The benches' own scripts (compare-peers.sh, video-render.sh) import
measure() and print its times their own way.
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import time


class CommandFailed(Exception):
    """A command ended with a status other than 0; the message holds its
    label and the end of what it wrote to standard error."""


def measure(commands, rounds, warmup=0):
    """Runs the (label, command) pairs warmup + rounds times, alternating;
    for each label the walls and the CPU times (seconds) of the rounds after
    the warm-up, in round order."""
    walls = {label: [] for label, _ in commands}
    cpus = {label: [] for label, _ in commands}
    for r in range(warmup + rounds):
        turn = r % len(commands)
        for label, command in commands[turn:] + commands[:turn]:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            run = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if run.returncode != 0:
                raise CommandFailed(f"{label} failed: {run.stderr.decode(errors='replace')[-300:].strip()}")
            if r >= warmup:
                walls[label].append(wall)
                cpus[label].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return walls, cpus


def median_ratio(first, other):
    """The median of the rounds' ratios of one command's times to another's."""
    return statistics.median(a / b for a, b in zip(first, other))


def main():
    rounds = int(os.environ.get("ROUNDS", "10"))
    commands = list(json.loads(sys.argv[1]).items())
    try:
        walls, cpus = measure(commands, rounds)
    except CommandFailed as failure:
        sys.exit(str(failure))
    for name, _ in commands:
        print(f"{name:28s} wall median {statistics.median(walls[name]) * 1000:8.1f} ms "
              f"(fastest {min(walls[name]) * 1000:7.1f})  CPU median "
              f"{statistics.median(cpus[name]) * 1000:8.1f} ms  [{rounds} rounds]")


if __name__ == "__main__":
    main()
