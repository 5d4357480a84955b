#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks every include of the tree, as the compiler itself resolves it,
against the layout tables in HACKING.md (folder: what it may include), the
table of private headers, and that the tables hold no cycle between
folders. Exits 1 naming each file and include that breaks them.

The includes come from the preprocessor, never from reading the sources:
each translation unit of a configured build's compile database is
preprocessed with its own command and -dI, which shows every #include as
the compiler took it (after macros and line continuations, in headers and
in .inc files alike, also those an include guard skips), and the line
markers show which file each came from and which file it opened. Sources
the build does not compile on this platform (the other platform's) are
preprocessed with the command of a compiled one and _WIN32 defined, their
missing system headers stood in for by empty files.

A row's first cell names its folders (or single files), each in
backquotes; its last cell names what they may include: a folder ending in
"/" (its own files), a single file, "nothing of the project", or
"anything". A file may always include the files of its own folder. A file
belongs to the row that names it, or else the row that names its folder;
a folder beneath a row's folder is in no row unless that row may include
anything. Every name in the tables must be a folder or file of the tree.
A private header is included only from the folders its row names (and
from the rows that may include anything).

Usage: layering-check.py [--build-dir DIR]   (default build/layering,
configured with the release preset when it holds no compile database)
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
# What the tree's sources are made of: every file of these kinds must be in a row.
SOURCES = ('.c', '.h', '.cpp', '.hpp', '.inc', '.cc', '.hh', '.cxx', '.ipp', '.tcc')
UNITS = ('.c', '.cpp', '.cc', '.cxx')
LAYOUT_HEADER = ['Folder', 'Holds', 'May include']
PRIVATE_HEADER = ['Private header', 'Included only from']


class Table:
    def __init__(self):
        self.rows = {}  # folder ("x/") or file -> set of entries it may include, None for anything
        self.private = {}  # file -> set of folders it may be included from
        self.faults = []


def cells_of(line):
    return [c.strip() for c in line.strip().strip('|').split('|')]


def read_tables(path):
    table = Table()
    in_layout = False
    kind = None
    for line in open(path, encoding='utf-8'):
        if line.startswith('## '):
            in_layout = line.strip() == '## Layout'
            kind = None
            continue
        if not in_layout:
            continue
        if not line.startswith('|'):
            kind = None
            continue
        cells = cells_of(line)
        if cells == LAYOUT_HEADER:
            kind = 'layout'
            continue
        if cells == PRIVATE_HEADER:
            kind = 'private'
            continue
        if not line.startswith('| `') or kind is None:
            continue
        names = re.findall(r'`([^`]+)`', cells[0])
        named = set(re.findall(r'`([^`]+)`', cells[-1]))
        if kind == 'layout':
            allowed = None if cells[-1].startswith('anything') else named
            for name in names:
                if name in table.rows:
                    table.faults.append(f'HACKING.md has two rows for `{name}`')
                table.rows[name] = allowed
        else:
            for name in names:
                table.private[name] = named
    if not table.rows:
        sys.exit('layering: no layout table found in HACKING.md (## Layout, | Folder | Holds | May include |)')
    return table


def folder_of(path):
    return os.path.dirname(path) + '/' if '/' in path else './'


def row_of(path, rows):
    """The row a file of the tree belongs to: its own, its folder's, or an
    ancestor's that may include anything; None when it is in no row."""
    if path in rows:
        return path
    folder = folder_of(path)
    if folder in rows:
        return folder
    parent = folder
    while parent != './':
        parent = folder_of(parent.rstrip('/'))
        if parent in rows:
            return parent if rows[parent] is None else None
    return None


def check_table(table, files):
    folders = set()
    for f in files:
        d = os.path.dirname(f)
        while d:
            folders.add(d + '/')
            d = os.path.dirname(d)

    def exists(name):
        return name in folders if name.endswith('/') else name in files

    for row, allowed in table.rows.items():
        if not exists(row):
            table.faults.append(f'HACKING.md: the row `{row}` names no folder or file of the tree')
        for entry in sorted(allowed or ()):
            if not exists(entry):
                table.faults.append(f'HACKING.md: the row `{row}` may include `{entry}`, no folder or file of the tree')
            elif entry.endswith('/') and entry not in table.rows:
                table.faults.append(f'HACKING.md: the row `{row}` may include `{entry}`, which has no row of its own')
    for header, froms in table.private.items():
        if not exists(header):
            table.faults.append(f'HACKING.md: the private header `{header}` is no file of the tree')
        for entry in sorted(froms):
            if not exists(entry):
                table.faults.append(f'HACKING.md: `{header}` is included from `{entry}`, no folder of the tree')


def configure(build, files):
    # Configured again when the build's description changed since (a new
    # source, a new target), as a build would.
    database = os.path.join(build, 'compile_commands.json')
    if os.path.exists(database):
        made = os.stat(database).st_mtime_ns
        described = [f for f in files if f.endswith(('CMakeLists.txt', '.cmake', 'CMakePresets.json'))]
        if all(os.stat(os.path.join(ROOT, f)).st_mtime_ns <= made for f in described):
            return
        subprocess.run(['cmake', build], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        os.utime(database)
        return
    # Only the program's and the library's sources: the tests may include anything.
    subprocess.run(['cmake', '--preset', 'release', '-B', build, '-DBUILD_TESTING=OFF'], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def unquote(name):
    return name.replace('\\\\', '\0').replace('\\"', '"').replace('\0', '\\')


MARKER = re.compile(r'# (\d+) "((?:[^"\\]|\\.)*)"((?: \d+)*)$')
DIRECTIVE = re.compile(r'#\s*(include|include_next|import)\s*([<"])(.*)[>"]\s*$')


class Unit:
    def __init__(self, source, directory, arguments):
        self.source = source
        self.directory = directory
        self.arguments = arguments
        self.command = preprocessing_command(arguments)
        self.quote_dirs = []
        self.dirs = []
        i = 0
        while i < len(arguments):
            a = arguments[i]
            for flag, into in (('-iquote', self.quote_dirs), ('-I', self.dirs), ('-isystem', self.dirs),
                               ('-idirafter', self.dirs)):
                if a == flag and i + 1 < len(arguments):
                    into.append(self.absolute(arguments[i + 1]))
                    i += 1
                    break
                if a.startswith(flag) and len(a) > len(flag) and not (flag == '-I' and a.startswith('-isystem')):
                    into.append(self.absolute(a[len(flag):]))
                    break
            i += 1

    def absolute(self, path):
        return os.path.normpath(os.path.join(self.directory, path))

    def resolve(self, current, kind, name):
        """Where the compiler finds a header an include guard skipped."""
        places = ([os.path.dirname(current)] + self.quote_dirs if kind == '"' else []) + self.dirs
        for place in places:
            candidate = os.path.normpath(os.path.join(place, name))
            if os.path.isfile(candidate):
                return candidate
        return None


def preprocessing_command(arguments):
    """A compile command without its output and compile-only options,
    asking for preprocessing with every include directive kept."""
    cleaned = []
    skip = False
    for a in arguments[1:]:
        if skip:
            skip = False
            continue
        if a in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if a in ('-c', '-MD', '-MMD') or a.startswith('-o'):
            continue
        cleaned.append(a)
    return [arguments[0]] + cleaned + ['-E', '-dI', '-w']


def preprocess(unit, stubs):
    """(file, line, spelled, opened file) for every include the compiler
    met in the unit, the files absolute; or a message."""
    command = list(unit.command)
    if unit.stand_ins:
        command += ['-idirafter', stubs]
    for _ in range(64):
        run = subprocess.run(command, cwd=unit.directory, capture_output=True)
        if run.returncode == 0:
            break
        run.stderr = run.stderr.decode(errors='replace')
        missing = re.search(r'fatal error: ([^:]+): No such file or directory', run.stderr)
        # A system header of the other platform: an empty one stands in.
        if unit.stand_ins and missing and not missing.group(1).startswith('.'):
            stub = os.path.join(stubs, missing.group(1))
            os.makedirs(os.path.dirname(stub), exist_ok=True)
            open(stub, 'a').close()
            continue
        return f'{os.path.relpath(unit.source, ROOT)}: the preprocessor failed: {run.stderr.strip()[:2000]}'
    found = []
    opened = {unit.source}
    stack = []
    marker_out_line = 0
    marker_line = 0
    pending = None  # (file, line, kind, name) of a directive not yet seen opened

    def settle():
        if pending:
            file, line, kind, name = pending
            found.append((file, line, kind + name + ('>' if kind == '<' else '"'), unit.resolve(file, kind, name)))

    # Only the lines that are directives or line markers; the text between
    # them counts for the line numbers.
    lines = run.stdout.split(b'\n')
    for out_line, raw in ((n, l) for n, l in enumerate(lines, 1) if l.startswith(b'#')):
        text = raw.decode(errors='replace')
        m = MARKER.match(text)
        if m:
            path = unit.absolute(unquote(m.group(2)))
            flags = m.group(3).split()
            if '1' in flags:
                opened.add(path)
                if pending:
                    close = '>' if pending[2] == '<' else '"'
                    found.append((pending[0], pending[1], pending[2] + pending[3] + close, path))
                    pending = None
                stack.append(path)
            elif '2' in flags:
                settle()
                pending = None
                while stack and stack[-1] != path:
                    stack.pop()
                if not stack:
                    stack.append(path)
            else:
                if not stack:
                    stack.append(path)
                else:
                    stack[-1] = path
            marker_out_line, marker_line = out_line, int(m.group(1))
            continue
        d = DIRECTIVE.match(text)
        if d and stack:
            settle()
            line = marker_line + (out_line - marker_out_line - 1)
            pending = (stack[-1], line, d.group(2), d.group(3))
    settle()
    return found, sorted(opened)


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
    parser = argparse.ArgumentParser(description='the includes of the tree against HACKING.md\'s layout')
    parser.add_argument('--build-dir', default=os.path.join(ROOT, 'build', 'layering'))
    options = parser.parse_args()
    build = os.path.realpath(options.build_dir)

    table = read_tables(os.path.join(ROOT, 'HACKING.md'))
    rows = table.rows
    # Every file of the tree, those not added yet included; not what git ignores (the builds).
    listed = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                            capture_output=True, text=True, check=True)
    files = {f for f in listed.stdout.split('\0') if f and os.path.isfile(os.path.join(ROOT, f))}
    check_table(table, files)
    faults = list(table.faults)
    sources = sorted(f for f in files if f.endswith(SOURCES))
    for source in sources:
        if row_of(source, rows) is None:
            faults.append(f'{source}: its folder {folder_of(source)} has no row of the layout table in HACKING.md')

    configure(build, files)
    units = {}
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        database = json.load(f)
    example = {}
    for entry in database:
        path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
        relative = os.path.relpath(path, ROOT)
        arguments = entry.get('arguments') or shlex.split(entry['command'])
        language = 'c' if relative.endswith('.c') else 'c++'
        if relative not in files or relative in units:
            continue
        example.setdefault(language, (entry['directory'], arguments, path))
        row = row_of(relative, rows)
        if row is not None and rows[row] is None:
            continue  # the tests, fuzz targets and benchmarks may include anything
        units[relative] = Unit(path, entry['directory'], arguments)
        units[relative].stand_ins = False
    # The sources this build does not compile (the other platform's, a new
    # folder's): with a compiled source's command and _WIN32 defined.
    for source in sources:
        row = row_of(source, rows)
        if not source.endswith(UNITS) or source in units or (row is not None and rows[row] is None):
            continue
        language = 'c' if source.endswith('.c') else 'c++'
        if language not in example:
            language = 'c++'
        directory, arguments, path = example[language]
        path_index = arguments.index(path) if path in arguments else len(arguments) - 1
        full = os.path.join(ROOT, source)
        arguments = arguments[:path_index] + ['-D_WIN32', '-DUNICODE', '-D_UNICODE', full] + \
            arguments[path_index + 1:]
        unit = Unit(full, directory, arguments)
        unit.stand_ins = True
        units[source] = unit

    stubs = os.path.join(build, 'layering-stand-ins')
    os.makedirs(stubs, exist_ok=True)
    named_files = {e for allowed in rows.values() if allowed for e in allowed if not e.endswith('/')}

    def node_of(path, row):
        return path if path in named_files else row

    # What a unit includes is kept with the content of every file it
    # opened, its command and the list of the tree's files: a run after a
    # small change preprocesses only the units that change touches.
    cache_path = os.path.join(build, 'layering-cache.json')
    tree_state = sorted(files)
    try:
        with open(cache_path, encoding='utf-8') as f:
            cache = json.load(f)
    except (OSError, ValueError):
        cache = {}
    entries = cache.get('units', {})
    # A file added or removed since can change only what an include of its
    # own name finds.
    changed = {os.path.basename(f) for f in set(cache.get('tree', [])) ^ set(tree_state)}
    digests = {}

    def state_of(path):
        if path not in digests:
            try:
                with open(path, 'rb') as f:
                    digests[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                digests[path] = None
        return digests[path]

    def cached(key):
        entry = entries.get(key)
        if not entry or entry.get('command') != [units[key].directory] + units[key].command:
            return None
        if 'names' not in entry or changed & set(entry['names']):
            return None
        if any(state_of(path) != state for path, state in entry['opened']):
            return None
        return entry['found']

    def run_unit(key):
        found = cached(key)
        if found is not None:
            return key, found, None
        result = preprocess(units[key], stubs)
        if isinstance(result, str):
            return key, result, None
        found, opened = result
        return key, found, [[path, state_of(path)] for path in opened]

    actual = {}
    seen = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        results = list(pool.map(run_unit, sorted(units)))
    kept = {}
    for key, result, opened in results:
        if isinstance(result, str):
            faults.append(result)
            continue
        if opened is None:
            kept[key] = entries[key]
        else:
            # Of what the unit met, what the check looks at (an include of
            # the tree's from the tree), and every name it asked for.
            inside = ROOT + '/'
            kept[key] = {'command': [units[key].directory] + units[key].command, 'opened': opened,
                         'found': [list(r) for r in result
                                   if r[0].startswith(inside) and r[3] and r[3].startswith(inside)],
                         'names': sorted({os.path.basename(r[2][1:-1]) for r in result})}
    try:
        # Two runs at once each write a whole file of their own.
        fresh = f'{cache_path}.{os.getpid()}'
        with open(fresh, 'w', encoding='utf-8') as f:
            json.dump({'tree': tree_state, 'units': kept}, f)
        os.replace(fresh, cache_path)
    except OSError:
        pass
    for key, result, _ in results:
        if isinstance(result, str):
            continue
        for file, line, spelled, target in result:
            if target is None or not file.startswith(ROOT + '/') or not target.startswith(ROOT + '/'):
                continue  # outside the tree: the system's headers, or generated in the build
            source = os.path.relpath(file, ROOT)
            included = os.path.relpath(target, ROOT)
            if source not in files or included not in files or (source, line, included) in seen:
                continue
            seen.add((source, line, included))
            row = row_of(source, rows)
            target_row = row_of(included, rows)
            where = f'{source}:{line}: #include {spelled} ({included})'
            if row is None or target_row is None:
                missing = source if row is None else included
                faults.append(f'{where}: {missing} is in no row of the layout table in HACKING.md')
                continue
            if node_of(source, row) != node_of(included, target_row):
                actual.setdefault(node_of(source, row), set()).add(node_of(included, target_row))
            allowed = rows[row]
            if allowed is None:
                continue
            if included in table.private and not any(
                    folder_of(source) == entry or source == entry for entry in table.private[included]):
                faults.append(f'{where}: {included} is private to '
                              + ', '.join(sorted(table.private[included])))
                continue
            if folder_of(source) == folder_of(included):
                continue
            if not any(included == entry or folder_of(included) == entry for entry in allowed):
                faults.append(f'{where}: {row} may not include {folder_of(included)}')

    # The table itself: each row's folders and named files, and what the
    # named files include in fact.
    declared = {}
    for row, allowed in rows.items():
        for entry in allowed or ():
            if entry in rows:
                target = entry
            else:
                entry_row = row_of(entry, rows)
                target = node_of(entry, entry_row) if entry_row else entry
            if target != row:
                declared.setdefault(row, set()).add(target)
    for name in named_files:
        declared.setdefault(name, set()).update(actual.get(name, ()))
    for graph, what in ((declared, 'the layout table'), (actual, 'the includes')):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f'a cycle in {what}: ' + ' -> '.join(cycle))

    for fault in sorted(set(faults), key=faults.index):
        print('layering: ' + fault, file=sys.stderr)
    if faults:
        return 1
    print(f'layering: {len(units)} translation units, {len(seen)} includes follow the layout table')
    return 0


if __name__ == '__main__':
    sys.exit(main())
