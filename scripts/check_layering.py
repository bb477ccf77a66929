#!/usr/bin/env python3
"""Fails when the library's targets depend on each other in a loop.

Reads the target graph CMake writes at configure time with --graphviz (the
DEPS lines of every folder's CMakeLists.txt, as CMake resolved them), keeps
the edges between targets named tarn_agents_*, and prints every loop it finds.

Usage: cmake --preset asan --graphviz=build/asan/layering/targets.dot
       check_layering.py --dot build/asan/layering/targets.dot
"""
import re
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


def main(argv):
    if len(argv) != 3 or argv[1] != "--dot":
        print(__doc__, file=sys.stderr)
        return 2
    graph = read_graph(argv[2])
    loops = cycles(graph)
    for loop in loops:
        members = set(loop)
        print("layering: these targets depend on each other in a loop:", file=sys.stderr)
        for name in loop:
            inside = [t for t in graph[name] if t in members]
            print(f"  {name} -> {', '.join(inside)}", file=sys.stderr)
    if loops:
        return 1
    print(f"layering: {len(graph)} library targets, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
