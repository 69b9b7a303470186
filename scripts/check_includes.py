#!/usr/bin/env python3
"""Checks that every include points down the layer graph.

Usage: check_includes.py LAYER_TABLE SOURCE_ROOT

LAYER_TABLE is written by CMake (quorvale_layer_table): one layer a line,
"name|dirs|exclusions|layers below". A source or header belongs to the layer
whose directories hold it (the longest match, outside its exclusions), as the
build assigns sources. A file may include headers of its own layer and of the
layers below it, directly or through others; the linker only sees the calls,
so an inline function or a type taken from a layer above goes unnoticed
without this check. On top of the graph, two rules the tree is laid out by:
the somatic algos' shared code (algo/onco/core/) includes no algo folder of
algo/onco/, and copy number includes nothing from algo/onco/.

Prints one line per include that breaks a rule and exits 1 if there is any.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.c', '.inc')


def read_layers(path):
    layers = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            name, dirs, excludes, below = line.split('|')
            if name in layers:  # a second definition (a test-only layer) owns nothing new
                continue
            split = lambda s: [x for x in s.split(',') if x]
            layers[name] = (split(dirs), split(excludes), split(below))
    return layers


def owner_table(layers):
    """(directory, layer) pairs, longest directory first, exclusions applied by owner()."""
    rows = []
    for name, (dirs, _, _) in layers.items():
        for d in dirs:
            rows.append((d.rstrip('/') + '/', name))
    rows.sort(key=lambda r: len(r[0]), reverse=True)
    return rows


def owner(path, rows, layers):
    for d, name in rows:
        if path.startswith(d) and not any(path.startswith(e.rstrip('/') + '/') for e in layers[name][1]):
            return name
    return None


def closure(layers):
    below = {}

    def walk(name):
        if name in below:
            return below[name]
        below[name] = set()
        seen = {name}
        for lower in layers[name][2]:
            if lower in layers:
                seen |= walk(lower)
        below[name] = seen
        return seen

    for name in layers:
        walk(name)
    return below


def onco_folder(path):
    parts = path.split('/')
    return parts[2] if len(parts) > 3 and parts[0] == 'algo' and parts[1] == 'onco' else None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    layers = read_layers(sys.argv[1])
    root = sys.argv[2]
    rows = owner_table(layers)
    below = closure(layers)
    problems = []
    checked = 0
    for d, name in rows:
        top = os.path.join(root, d)
        for base, _, files in os.walk(top):
            for file in files:
                if not file.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(base, file), root)
                if owner(path, rows, layers) != name:
                    continue  # another layer's file, or a longer directory's
                checked += 1
                with open(os.path.join(root, path), errors='replace') as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    line = text.count('\n', 0, m.start()) + 1
                    if not os.path.isfile(os.path.join(root, target)):
                        continue  # a system or generated header, or a file beside it
                    where = f'{path}:{line}: includes {target}'
                    if onco_folder(path) == 'core' and onco_folder(target) not in (None, 'core'):
                        problems.append(f'{where}: the somatic core includes an algo folder')
                    if path.startswith('algo/copynumber/') and target.startswith('algo/onco/'):
                        problems.append(f'{where}: copy number includes the somatic family')
                    to = owner(target, rows, layers)
                    if to is not None and to not in below[name]:
                        problems.append(f'{where}: layer {name} includes layer {to}, which is not below it')
    for p in problems:
        print(p)
    print(f'check_includes: {checked} files of {len(layers)} layers, {len(problems)} includes out of order')
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
