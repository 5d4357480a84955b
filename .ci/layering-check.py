#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks every #include "..." of the tree's C and C++ sources against the
layout tables of HACKING.md (folder: what it may include), and that those
tables hold no cycle between folders. Exits 1 naming each file and include
that breaks them.

A row's first cell names its folders (or single files), each in
backquotes; its last cell names what they may include: a folder ending in
"/" (its own files, not those of a folder with a row of its own beneath
it), a single file, "nothing of the project", or "anything". A file may
always include the files of its own row. The row that holds a file is the
one with the longest name its path starts with; a source in no row fails.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
SOURCES = ('.c', '.h', '.cpp', '.hpp')


def read_table(path):
    rows = {}  # folder or file -> set of allowed entries, or None for anything
    in_layout = False
    for line in open(path, encoding='utf-8'):
        if line.startswith('## '):
            in_layout = line.strip() == '## Layout'
            continue
        if not in_layout or not line.startswith('| `'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        names = re.findall(r'`([^`]+)`', cells[0])
        last = cells[-1]
        allowed = None if last.startswith('anything') else set(re.findall(r'`([^`]+)`', last))
        for name in names:
            if name in rows:
                sys.exit(f'layering: HACKING.md has two rows for {name}')
            rows[name] = allowed
    if not rows:
        sys.exit('layering: no layout table found in HACKING.md (## Layout)')
    return rows


def row_of(path, rows):
    best = None
    for name in rows:
        matches = path == name or (name.endswith('/') and path.startswith(name))
        if matches and (best is None or len(name) > len(best)):
            best = name
    return best


def allows(entry, target, target_row):
    if entry.endswith('/'):
        return target_row == entry
    return target == entry


def includes_of(path):
    found = []
    with open(os.path.join(ROOT, path), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if m:
                found.append((number, m.group(1)))
    return found


def resolve(source, name, files):
    # As the compiler looks: beside the including file, then from the top
    # of the tree (the one include directory the build adds).
    beside = os.path.normpath(os.path.join(os.path.dirname(source), name))
    if beside in files:
        return beside
    top = os.path.normpath(name)
    return top if top in files else None


def find_cycle(graph):
    state = {}  # node -> 1 on the path, 2 done

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt] if nxt in path else path + [nxt]
            if nxt not in state:
                cycle = visit(nxt, path + [nxt])
                if cycle:
                    return cycle
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node, [node])
            if cycle:
                return cycle
    return None


def main():
    rows = read_table(os.path.join(ROOT, 'HACKING.md'))
    # Every file of the tree, those not added yet included; not what git ignores (the builds).
    listed = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                            capture_output=True, text=True, check=True)
    files = {f for f in listed.stdout.split('\0') if f}
    sources = sorted(f for f in files if f.endswith(SOURCES))
    faults = []
    actual = {}  # node -> nodes it includes, for the cycle check
    named_files = {e for allowed in rows.values() if allowed for e in allowed if not e.endswith('/')}

    def node_of(path, row):
        return path if path in named_files else row

    for source in sources:
        row = row_of(source, rows)
        if row is None:
            faults.append(f'{source}: in no row of the layout table in HACKING.md')
            continue
        allowed = rows[row]
        for number, name in includes_of(source):
            target = resolve(source, name, files)
            if target is None:
                continue  # not a file of the tree: generated, or a system header written with quotes
            target_row = row_of(target, rows)
            if node_of(source, row) != node_of(target, target_row):
                actual.setdefault(node_of(source, row), set()).add(node_of(target, target_row))
            if target_row == row or allowed is None:
                continue
            if not any(allows(entry, target, target_row) for entry in allowed):
                faults.append(f'{source}:{number}: #include "{name}" ({target}): {row} may not include {target_row}')

    # The table itself: each row's folders and named files, and what the
    # named files include in fact.
    declared = {}
    for row, allowed in rows.items():
        for entry in allowed or ():
            target = entry if entry in rows else node_of(entry, row_of(entry, rows))
            if target != row:
                declared.setdefault(row, set()).add(target)
    for name in named_files:
        declared.setdefault(name, set()).update(actual.get(name, ()))
    for graph, what in ((declared, 'the layout table'), (actual, 'the includes')):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f'a cycle in {what}: ' + ' -> '.join(cycle))

    for fault in faults:
        print('layering: ' + fault, file=sys.stderr)
    if faults:
        return 1
    print(f'layering: {len(sources)} sources follow the layout table')
    return 0


if __name__ == '__main__':
    sys.exit(main())
