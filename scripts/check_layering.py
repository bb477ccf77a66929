#!/usr/bin/env python3
"""Fails when the library's layering is broken.

Reads the target graph CMake writes at configure time with --graphviz (the
DEPS lines of every folder's CMakeLists.txt, as CMake resolved them), keeps
the edges between targets named tarn_agents_*, and fails on:
- a loop between targets;
- with --src, an include edge the DEPS do not allow: a file of target A that
  includes "tarn_agents/..." naming a header of target B needs B == A or B
  among A's transitive DEPS (a folder's files belong to the nearest folder at
  or above them with a CMakeLists.txt, so detail/ belongs to its folder);
- with --src, a header outside a detail/ folder that includes a detail/
  header (detail/ headers are internal and not installed).
The umbrella header tarn_agents/tarn_agents.hpp belongs to the umbrella
target tarn_agents (cmake/Package.cmake), which links every library: it may
include any public header.

Usage: cmake --preset asan --graphviz=build/asan/layering/targets.dot
       check_layering.py --dot build/asan/layering/targets.dot [--src src]
       check_layering.py --self-test   (runs it on scripts/fixtures/layering)
"""
import os
import re
import subprocess
import sys

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"\\]+)')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
LIBRARY = re.compile(r"^tarn_agents_")


def read_graph(dot):
    names, edges = {}, {}
    with open(dot, encoding="utf-8") as graph:
        for line in graph:
            node = NODE.match(line)
            if node:
                names[node.group(1)] = node.group(2)
                continue
            edge = EDGE.match(line)
            if edge:
                edges.setdefault(edge.group(1), set()).add(edge.group(2))
    libraries = {node: name for node, name in names.items() if LIBRARY.match(name)}
    return {libraries[node]: sorted(libraries[t] for t in targets if t in libraries)
            for node, targets in edges.items() if node in libraries} | \
           {name: [] for node, name in libraries.items() if node not in edges}


def cycles(graph):
    """Strongly connected components of more than one target (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(start):
        work = [(start, iter(graph.get(start, [])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            for target in targets:
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(graph.get(target, []))))
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            else:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == node:
                            break
                    if len(component) > 1 or node in graph.get(node, []):
                        found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](tarn_agents/[^">]+)[">]')
TARGET_NAME = re.compile(r"tarn_library\(\s*(\w+)")
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".ipp")
UMBRELLA = os.path.join("tarn_agents", "tarn_agents.hpp")


def folder_targets(src):
    """Folder (relative to src) -> the target its CMakeLists.txt declares."""
    folders = {}
    for root, _, files in os.walk(src):
        if "CMakeLists.txt" in files:
            with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as lists:
                name = TARGET_NAME.search(lists.read())
            if name:
                folders[os.path.relpath(root, src)] = name.group(1)
    return folders


def owner(path, folders):
    """The target of a file (relative to src): its nearest folder with a target."""
    folder = os.path.dirname(path)
    while folder:
        if folder in folders:
            return folders[folder]
        folder = os.path.dirname(folder)
    return None


def reachable(graph, start):
    seen, work = set(), [start]
    while work:
        for target in graph.get(work.pop(), []):
            if target not in seen:
                seen.add(target)
                work.append(target)
    return seen


def include_faults(graph, src):
    """Include edges the DEPS do not allow, and detail/ headers included from outside detail/."""
    folders = folder_targets(src)
    allowed, faults = {}, []
    for root, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            source = owner(path, folders)
            is_public_header = name.endswith((".hpp", ".h")) and "detail" not in path.split(os.sep)[:-1]
            with open(os.path.join(src, path), encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    included = INCLUDE.match(line)
                    if not included:
                        continue
                    header = included.group(1)
                    where = f"{path}:{number}"
                    if is_public_header and "detail" in header.split("/")[:-1]:
                        faults.append(f"{where}: a public header includes the internal {header}")
                    if not os.path.exists(os.path.join(src, header)):
                        continue  # generated (version.hpp)
                    target = owner(header, folders)
                    if path == UMBRELLA or source is None or target is None or target == source:
                        continue
                    if source not in allowed:
                        allowed[source] = reachable(graph, source)
                    if target not in allowed[source]:
                        faults.append(f"{where}: {source} includes {header} of {target}, "
                                      f"which its DEPS do not reach")
    return faults


def check(dot, src):
    graph = read_graph(dot)
    loops = cycles(graph)
    for loop in loops:
        members = set(loop)
        print("layering: these targets depend on each other in a loop:", file=sys.stderr)
        for name in loop:
            inside = [t for t in graph[name] if t in members]
            print(f"  {name} -> {', '.join(inside)}", file=sys.stderr)
    faults = include_faults(graph, src) if src else []
    for fault in faults:
        print(f"layering: {fault}", file=sys.stderr)
    if loops or faults:
        return 1
    print(f"layering: {len(graph)} library targets, no cycle" +
          (", every include edge within the DEPS" if src else ""))
    return 0


def self_test():
    """The check on a fixture tree whose faults are known: it must name each one."""
    fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "layering")
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--dot",
                          os.path.join(fixture, "targets.dot"), "--src", os.path.join(fixture, "src")],
                         capture_output=True, text=True)
    with open(os.path.join(fixture, "expected_faults.txt"), encoding="utf-8") as expected:
        wanted = [line.strip() for line in expected if line.strip()]
    got = [line.strip() for line in run.stderr.splitlines() if line.strip()]
    if run.returncode == 1 and got == wanted:
        print(f"layering self-test: the fixture's {len(wanted)} faults found, nothing else")
        return 0
    print("layering self-test failed: exit", run.returncode, file=sys.stderr)
    print("wanted:\n  " + "\n  ".join(wanted), file=sys.stderr)
    print("got:\n  " + "\n  ".join(got), file=sys.stderr)
    return 1


def main(argv):
    args = argv[1:]
    if args == ["--self-test"]:
        return self_test()
    if len(args) not in (2, 4) or args[0] != "--dot" or (len(args) == 4 and args[2] != "--src"):
        print(__doc__, file=sys.stderr)
        return 2
    return check(args[1], args[3] if len(args) == 4 else None)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
