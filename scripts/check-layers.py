#!/usr/bin/env python3
"""Checks the includes of the tree against the README's source map.

The map lists the folders from the bottom up; a folder may include the folders listed before it
and the folders of its own entry, never one listed after it. An entry that says "in this order"
orders its own folders too. Whatever the order allows, two folders that include each other, by
any way round, fail: the folders of one entry must not form a cycle either.

A folder belongs to the longest folder of the map it lies in (`pkg/spec` to `pkg/` unless the map
names `pkg/spec`); `internal/*.cpp` names the files directly in `internal/`. A source folder that
the map does not cover fails, so that a new folder is given its place.

It also bounds what a change to a much-included header costs: the number of source files
(`.cpp`) that include it, directly or through other headers, may not pass its bound in
HEADER_BOUNDS (or one given as `--bound header=N`); a header that is not in the tree is not
counted.

    scripts/check-layers.py [--bound header=N]... [root]

Prints each include that breaks the order, each cycle with the includes that close it and each
header past its bound, and exits with 1; prints nothing and exits with 0 when the tree keeps to
the map and the bounds.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".cc")
# Not sources of the program: build output, the checkouts of npm peers, fixtures of tests.
SKIPPED = re.compile(r"^(build|build-[^/]*|\.[^/]*|node_modules|tests/fixtures)(/|$)|/node_modules(/|$)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The source files that may include each header, directly or not: each one is rebuilt when the
# header changes. Keep the vocabulary types a header needs in small headers of their own.
HEADER_BOUNDS = {
    "internal/log/log.h": 26,
    "platform/json/json.h": 32,
    "platform/errors/error.h": 254,
}
TOKEN = re.compile(r"`([^`]+)`")


def read_map(readme):
    """The folders of the source map as (name, rank, exact) in the order they are listed."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    start = text.find("\n## Source map")
    if start < 0:
        sys.exit(f"{readme}: no \"## Source map\" section")
    end = text.find("\n## ", start + 1)
    section = text[start : end if end >= 0 else len(text)]
    entries = re.split(r"\n- ", section)[1:]
    folders, seen, rank = [], set(), 0
    for entry in entries:
        ordered = "in this order" in " ".join(entry.lower().split())
        for token in TOKEN.findall(entry):
            exact = token.endswith("/*.cpp")
            name = token[: -len("/*.cpp")] if exact else token.rstrip("/")
            if not os.path.isdir(os.path.join(os.path.dirname(readme), name)):
                continue  # a file, a pattern or a command, not a folder
            if name in seen:
                continue  # a later mention of a folder placed earlier
            seen.add(name)
            folders.append((name, rank, exact))
            if ordered:
                rank += 1
        rank += 1
    return folders


def place(folder, folders):
    """The map's folder that `folder` belongs to, or None."""
    best = None
    for name, rank, exact in folders:
        if exact:
            if folder == name:
                return name, rank
        elif folder == name or folder.startswith(name + "/"):
            if best is None or len(name) > len(best[0]):
                best = (name, rank)
    return best


def scan(root, includes=None):
    """Every include between two folders: {(from, to): [file:line -> target, ...]}. Fills
    `includes`, when given, with each source's includes: {file: [target, ...]}."""
    edges = {}
    folders = set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        rel = "" if rel == "." else rel
        dirnames[:] = sorted(d for d in dirnames if not SKIPPED.search(os.path.join(rel, d)))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES) or not rel:
                continue
            folders.add(rel)
            path = os.path.join(rel, name)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if not os.path.isfile(os.path.join(root, target)):
                        local = os.path.normpath(os.path.join(rel, target))
                        if not os.path.isfile(os.path.join(root, local)):
                            continue  # a file the build writes
                        target = local
                    if includes is not None:
                        includes.setdefault(path, []).append(target)
                    to = os.path.dirname(target)
                    if to != rel:
                        edges.setdefault((rel, to), []).append(f"{path}:{number} -> {target}")
    return folders, edges


def cycles(edges):
    """The groups of two or more folders that reach each other (Tarjan's components)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        # Depth first without recursion: a stack of (folder, next neighbour to visit).
        work = [(start, 0)]
        while work:
            v, i = work.pop()
            if i == 0:
                index[v] = low[v] = len(index)
                stack.append(v)
                on_stack.add(v)
            neighbours = sorted(graph[v])
            if i < len(neighbours):
                work.append((v, i + 1))
                w = neighbours[i]
                if w not in index:
                    work.append((w, 0))
                elif w in on_stack:
                    low[v] = min(low[v], index[w])
                continue
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[v])
    return found


def includers(includes, header):
    """The .cpp files whose includes reach `header`."""
    reach = {header}
    grown = True
    while grown:
        grown = False
        for path, targets in includes.items():
            if path not in reach and any(t in reach for t in targets):
                reach.add(path)
                grown = True
    return sorted(p for p in reach if p.endswith(".cpp"))


def main():
    args = sys.argv[1:]
    bounds = dict(HEADER_BOUNDS)
    while len(args) >= 2 and args[0] == "--bound":
        header, _, bound = args[1].partition("=")
        bounds[header] = int(bound)
        args = args[2:]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    folders_of_map = read_map(os.path.join(root, "README.md"))
    includes = {}
    folders, edges = scan(root, includes)
    problems = []
    for header, bound in sorted(bounds.items()):
        if not os.path.isfile(os.path.join(root, header)):
            continue
        found = includers(includes, header)
        if len(found) > bound:
            problems.append(f"{header} is included by {len(found)} source files, more than its bound of {bound}:")
            problems.extend(f"  {p}" for p in found)
    for folder in sorted(folders):
        if place(folder, folders_of_map) is None:
            problems.append(f"{folder}/ is not in the README's source map: give it its place there")
    for (a, b), lines in sorted(edges.items()):
        pa, pb = place(a, folders_of_map), place(b, folders_of_map)
        if pa and pb and pb[1] > pa[1]:
            problems.append(f"{a}/ includes {b}/, which the source map lists after it:")
            problems.extend(f"  {line}" for line in lines)
    for group in cycles(edges):
        problems.append("these folders include each other: " + ", ".join(g + "/" for g in group))
        members = set(group)
        for (a, b), lines in sorted(edges.items()):
            if a in members and b in members:
                problems.extend(f"  {line}" for line in lines)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
