#!/usr/bin/env python3
"""Include graph of a source folder, by module, and the check that it has no circle.

A module is a file's path without its extension: app/Batch.h and app/Batch.cpp are the module
"app/Batch"; a source file without a header of its own is a module by itself. A .cpp that defines
a member of a class declared in another module's header (`void BatchConverter::Scan(...)` in
app/input/InputPage.cpp) is part of that module as well: what it includes, but for its own
header, counts as that module's includes too. Only includes of files inside the folder count.

The script prints every edge between modules of the folder, then the strongly connected
components with more than one module: each is a circle of includes. A circle that is not in
ALLOWED below makes the exit status 1, so that the test script fails on a new circle.

Usage: scripts/include-graph.py [folder]     (default: app)
       scripts/include-graph.py --cycles app  (components only)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# A class or struct defined at the start of a line of a header.
CLASS = re.compile(r'^(?:class|struct)\s+(\w+)(?:\s+final)?\s*[:{]', re.M)
# A member defined at the start of a line of a source file: "Type Class::Name(" or
# "Class::Class(".
MEMBER = re.compile(r'^[A-Za-z_][^;{}()\n]*?\b(\w+)::~?\w+\s*\(', re.M)

# Circles that are allowed, each as the exact set of its modules, with the reason. app/ has none:
# a shared piece goes into a lower module instead.
ALLOWED = {
    'app': [],
}


def module_of(path):
    return os.path.splitext(path)[0]


def source_files(root, folder):
    for base, _dirs, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith(('.h', '.cpp')):
                full = os.path.join(base, name)
                with open(full, encoding='utf-8', errors='replace') as f:
                    yield os.path.relpath(full, root), f.read()


def read_graph(root, folder):
    files = dict(source_files(root, folder))
    owner = {}  # class name -> module of the header that defines it
    for rel, text in files.items():
        if rel.endswith('.h'):
            for name in CLASS.findall(text):
                owner.setdefault(name, module_of(rel))
    edges = {}
    for rel, text in files.items():
        node = module_of(rel)
        edges.setdefault(node, set())
        targets = {module_of(t) for t in INCLUDE.findall(text) if t.startswith(folder + '/')}
        edges[node] |= targets - {node}
        if rel.endswith('.cpp'):
            for name in set(MEMBER.findall(text)):
                other = owner.get(name)
                if other and other != node:
                    edges.setdefault(other, set())
                    edges[other] |= targets - {node, other}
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
    allowed = ALLOWED.get(folder, [])
    forbidden = 0
    for group in circles:
        reason = next((why for members, why in allowed if members == set(group)), None)
        if reason:
            print(f'{len(group)} modules: {" ".join(group)}  (allowed: {reason})')
        else:
            print(f'{len(group)} modules: {" ".join(group)}  (NOT ALLOWED)')
            forbidden += 1
    if not circles:
        print('none')
    if forbidden:
        print(f'{forbidden} circle(s) not allowed: move the shared piece into a lower module',
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
