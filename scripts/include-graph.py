#!/usr/bin/env python3
"""Include graph of a source folder, by module.

A module is a file's path without its extension: app/Batch.h and app/Batch.cpp are the module
"app/Batch"; a source file without a header of its own is a module by itself. Only includes of
files inside the folder count. The script prints every edge between modules of the folder,
then the strongly connected components with more than one module: each is a circle of
includes.

Usage: scripts/include-graph.py [folder]     (default: app)
       scripts/include-graph.py --cycles app  (components only)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def module_of(path):
    return os.path.splitext(path)[0]


def read_graph(root, folder):
    edges = {}
    for base, _dirs, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp')):
                continue
            full = os.path.join(base, name)
            rel = os.path.relpath(full, root)
            node = module_of(rel)
            edges.setdefault(node, set())
            with open(full, encoding='utf-8', errors='replace') as f:
                for target in INCLUDE.findall(f.read()):
                    if target.startswith(folder + '/'):
                        other = module_of(target)
                        if other != node:
                            edges[node].add(other)
    for targets in list(edges.values()):
        for t in targets:
            edges.setdefault(t, set())
    return edges


def components(edges):
    """Tarjan's algorithm, iterative; returns the components in a stable order."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                result.append(sorted(group))
    return sorted(result, key=lambda g: (-len(g), g))


def main(argv):
    only_cycles = '--cycles' in argv
    args = [a for a in argv if not a.startswith('--')]
    folder = args[0].rstrip('/') if args else 'app'
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    edges = read_graph(root, folder)
    if not only_cycles:
        print('# edges (module -> modules it includes)')
        for node in sorted(edges):
            print(f'{node} -> {", ".join(sorted(edges[node])) or "-"}')
        print()
    print('# circles of includes (strongly connected components of more than one module)')
    circles = [g for g in components(edges) if len(g) > 1]
    for group in circles:
        print(f'{len(group)} modules: {" ".join(group)}')
    if not circles:
        print('none')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
