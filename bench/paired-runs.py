#!/usr/bin/env python3
"""Paired, alternating runs of whole commands on a shared machine.

    ROUNDS=20 bench/paired-runs.py '{"old": "old/pictorel-cli convert a.png o1.png",
                                     "new": "build/cli/pictorel-cli convert a.png o2.png"}'

Each round runs every command once, in turn, so that a busy moment of the
machine falls on all of them alike. For each command: the median and the
fastest wall time, and the median CPU time (user + system of the command and
every process it waited for, decoders included).
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(os.environ.get("ROUNDS", "10"))
    commands = json.loads(sys.argv[1])
    walls = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            run = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if run.returncode != 0:
                sys.exit(f"{name} failed: {run.stderr.decode(errors='replace')[:300]}")
            walls[name].append(wall)
            cpus[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    for name in commands:
        print(f"{name:28s} wall median {statistics.median(walls[name]) * 1000:8.1f} ms "
              f"(fastest {min(walls[name]) * 1000:7.1f})  CPU median "
              f"{statistics.median(cpus[name]) * 1000:8.1f} ms  [{rounds} rounds]")


if __name__ == "__main__":
    main()
