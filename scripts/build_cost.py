#!/usr/bin/env python3
"""Where a build's time went, from its .ninja_log: compile and link seconds
by area and by folder, and the costliest units.

    python3 scripts/build_cost.py build/asan             # a build folder
    python3 scripts/build_cost.py build/asan --top 20
    python3 scripts/build_cost.py before/.ninja_log --compare build/asan

The seconds are each job's own wall time summed (what a cold build on N
cores divides by N), so they depend less on how many jobs ran at once than
the build's wall time does. The log holds one line per output, the latest
time it was built: read it after a cold build (an empty or disabled compiler
cache) for a cold figure, after an incremental one for what that change cost.
A job is a link when its output is not an object file or a precompiled
header; its folder is its target's, read from build.ninja when it lies
beside the log.
"""
from __future__ import annotations

import argparse
import collections
import os
import re
import sys
from dataclasses import dataclass

COMPILED_SUFFIXES = (".o", ".gch", ".pch")
# Outputs that are no compiler's or linker's work (CMake's own checks).
IGNORED = re.compile(r"(^|/)CMakeFiles/(cmake\.verify_globs|[^/]*\.stamp)$|(^|/)build\.ninja$")
LINK_OBJECT_DIR = re.compile(r"^\s+OBJECT_DIR = (.+)$")


@dataclass
class Job:
    output: str
    seconds: float
    kind: str  # "compile" or "link"
    folder: str


def log_path(path: str) -> str:
    return os.path.join(path, ".ninja_log") if os.path.isdir(path) else path


def read_log(path: str) -> dict[str, float]:
    """The seconds of each output's latest job (a log may repeat an output)."""
    seconds: dict[str, float] = {}
    with open(path, encoding="utf-8") as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            raise SystemExit(f"{path}: not a ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            if IGNORED.search(output):
                continue
            seconds[output] = (end - start) / 1000.0
    return seconds


def link_folders(build_dir: str) -> dict[str, str]:
    """Each linked output's target folder, from the OBJECT_DIR CMake writes
    under every link edge of build.ninja."""
    folders: dict[str, str] = {}
    ninja = os.path.join(build_dir, "build.ninja")
    if not os.path.exists(ninja):
        return folders
    outputs: list[str] = []
    with open(ninja, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("build "):
                head = line[len("build "):].split(":", 1)[0]
                rule = line.split(":", 1)[1].split() if ":" in line else []
                outputs = head.replace("|", " ").split() if rule and "LINKER" in rule[0] else []
                continue
            match = LINK_OBJECT_DIR.match(line)
            if match and outputs:
                folder = match.group(1).split("/CMakeFiles/")[0]
                for output in outputs:
                    folders[output] = folder
                outputs = []
    return folders


def classify(seconds: dict[str, float], build_dir: str) -> list[Job]:
    links = link_folders(build_dir)
    jobs = []
    for output, took in seconds.items():
        relative = os.path.relpath(output, build_dir) if os.path.isabs(output) else output
        if relative.endswith(COMPILED_SUFFIXES):
            kind = "compile"
            folder = relative.split("/CMakeFiles/")[0] if "/CMakeFiles/" in relative else os.path.dirname(relative)
        else:
            kind = "link"
            folder = links.get(relative, os.path.dirname(relative))
        jobs.append(Job(relative, took, kind, folder or "."))
    return jobs


def area_of(folder: str) -> str:
    """The part of the tree a folder belongs to: the library, the examples,
    the tests (with their fakes and support), fuzz or bench."""
    parts = folder.split("/")
    if folder == ".":
        return "top level"  # the precompiled headers of cmake/PrecompiledHeaders.cmake
    if parts[0] == "src":
        return "library"
    if parts[0] in ("examples", "fuzz", "bench"):
        return parts[0]
    if parts[0] == "tests":
        return "tests"
    return "other"


def unit_name(job: Job) -> str:
    """A compiled unit by its target and file (a unity file by its target)."""
    match = re.search(r"CMakeFiles/([^/]+)\.dir/(.+)$", job.output)
    if not match:
        return job.output
    target, rest = match.groups()
    return f"{job.folder}: {target} ({os.path.basename(rest)})"


def totals(jobs: list[Job], key) -> dict[str, list[float]]:
    """key -> [compile seconds, link seconds, jobs]"""
    table: dict[str, list[float]] = collections.defaultdict(lambda: [0.0, 0.0, 0])
    for job in jobs:
        row = table[key(job)]
        row[0 if job.kind == "compile" else 1] += job.seconds
        row[2] += 1
    return table


def print_table(title: str, table: dict[str, list[float]], whole: float, limit: int | None = None,
                before: dict[str, list[float]] | None = None) -> None:
    rows = sorted(table.items(), key=lambda item: -(item[1][0] + item[1][1]))
    print(f"\n{title}")
    head = f"  {'':44} {'compile s':>10} {'link s':>8} {'jobs':>5} {'share':>6}"
    print(head + (f" {'before s':>9} {'change':>7}" if before is not None else ""))
    for name, (compile_s, link_s, count) in rows[:limit]:
        line = f"  {name[-44:]:44} {compile_s:10.1f} {link_s:8.1f} {count:5d} {100 * (compile_s + link_s) / whole:5.1f}%"
        if before is not None:
            old = sum(before.get(name, [0.0, 0.0, 0])[:2])
            change = f"{100 * ((compile_s + link_s) / old - 1):+6.0f}%" if old else "    new"
            line += f" {old:9.1f} {change:>7}"
        print(line)
    if limit is not None and len(rows) > limit:
        rest = rows[limit:]
        print(f"  {'(' + str(len(rest)) + ' more)':44} {sum(r[1][0] for r in rest):10.1f} {sum(r[1][1] for r in rest):8.1f}"
              f" {int(sum(r[1][2] for r in rest)):5d}")


def load(path: str) -> list[Job]:
    log = log_path(path)
    return classify(read_log(log), os.path.dirname(os.path.abspath(log)))


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="a build folder, or its .ninja_log")
    parser.add_argument("--top", type=int, default=10, help="how many of the costliest units to list (10)")
    parser.add_argument("--folders", type=int, default=25, help="how many folders to list (25)")
    parser.add_argument("--compare", metavar="BUILD", help="a later build (folder or log) to set against this one")
    args = parser.parse_args(argv)

    before_jobs = None
    jobs = load(args.build)
    if args.compare:
        before_jobs, jobs = jobs, load(args.compare)
    if not jobs:
        print("no compile or link jobs in the log")
        return 1
    whole = sum(job.seconds for job in jobs)
    compiled = sum(job.seconds for job in jobs if job.kind == "compile")
    print(f"{len(jobs)} jobs, {whole:.0f} s in all: compile {compiled:.0f} s, link {whole - compiled:.0f} s")
    if before_jobs is not None:
        old = sum(job.seconds for job in before_jobs)
        print(f"before: {len(before_jobs)} jobs, {old:.0f} s in all ({100 * (whole / old - 1):+.0f}%)")

    before_areas = totals(before_jobs, lambda job: area_of(job.folder)) if before_jobs else None
    print_table("By area", totals(jobs, lambda job: area_of(job.folder)), whole, before=before_areas)
    before_folders = totals(before_jobs, lambda job: job.folder) if before_jobs else None
    print_table("By folder", totals(jobs, lambda job: job.folder), whole, args.folders, before_folders)

    units = sorted((job for job in jobs if job.kind == "compile"), key=lambda job: -job.seconds)
    print(f"\nThe {min(args.top, len(units))} costliest units")
    for job in units[: args.top]:
        print(f"  {job.seconds:7.1f} s  {unit_name(job)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
