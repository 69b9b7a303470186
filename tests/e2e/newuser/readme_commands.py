#!/usr/bin/env python3
"""Prints the README's driver command lines that can run in DIR, in README order.

A command is an indented block line beginning with "driver" (continuation
lines ending in a backslash joined, comments after "#" dropped). Lines fed
by a pipe are left out: they need files by pattern. Thread counts become
small ones, so the test stays cheap on any machine.

A command runs when each input file it names is in DIR or written by an
earlier command that runs. A command and the ones that wrote the files it
reads form one chain, kept together and in order; the chains are dealt to
PARTS parts (by size), and part PART is printed as "RUN <command>" lines;
the commands that cannot run are dealt round and printed as
"SKIP <command>: <missing file>".
Usage: readme_commands.py README.md DIR PART PARTS
"""
import os
import re
import shlex
import sys


def commands(text):
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith("    ") or not line.strip().startswith("driver "):
            continue
        cmd = line.strip()
        while cmd.endswith("\\") and i < len(lines):
            cmd = cmd[:-1].rstrip() + " " + lines[i].strip()
            i += 1
        cmd = re.sub(r"\s+#\s.*$", "", cmd)
        yield cmd


FILE = re.compile(r"[\w.-]+\.(bam|cram|vcf\.gz|vcf|table|txt\.gz|txt|bed|h5|json|interval_list|tsv|py|file|model|"
                  r"tranches|csv|fa|metrics|plot)$")
# Options whose value a command writes.
OUTPUT_OPTIONS = {"--metrics", "--summary", "--bam_output", "--plot_file", "--call_stats_out", "--create_coverage",
                  "--create_pon", "--data_tmp_output", "--mate_tmp_output", "--base_report", "--f1r2_stats"}

# Options without a value.
SWITCHES = {"--merge", "--rmdup", "--plot"}


def files(words):
    """(inputs, outputs) named by one command."""
    inputs, outputs = [], []
    groups, current = [], []
    for word in words[1:]:
        if word == "--algo":
            groups.append(current)
            current = []
        else:
            current.append(word)
    groups.append(current)
    inputs += [w for w in groups[0] if FILE.match(w)]
    for group in groups[1:]:
        names = [(k, w) for k, w in enumerate(group) if FILE.match(w)]
        written = set()
        for k, w in names:
            before = group[k - 1] if k else ""
            if before in OUTPUT_OPTIONS or (before == "--tranches_file" and group[0] == "VarCal") or \
                    (before == "--tumor_segments" and group[0] == "ContaminationModel"):
                written.add(k)
        positional = [k for k, w in names
                      if k not in written and (group[k - 1] in SWITCHES or not group[k - 1].startswith("-"))]
        if "--merge" in group:
            if positional:
                written.add(positional[0])
        elif positional:
            written.add(positional[-1])
        elif names and group[-1] == names[-1][1]:
            written.add(names[-1][0])
        inputs += [w for k, w in names if k not in written]
        outputs += [w for k, w in names if k in written]
    return inputs, outputs


def main():
    readme, folder, part, parts = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    present = set(os.listdir(folder))
    cmds = []
    for cmd in commands(open(readme).read()):
        words = shlex.split(cmd)
        for k, word in enumerate(words[:-1]):
            if word == "-t" and words[k + 1].isdigit():
                words[k + 1] = str(min(int(words[k + 1]), 3))
        cmds.append(words)
    # Which commands can run, and the chains: a command joins the one that
    # last wrote a file it reads.
    chain = list(range(len(cmds)))

    def root(i):
        while chain[i] != i:
            i = chain[i]
        return i
    writer, made, missing = {}, set(present), {}
    for i, words in enumerate(cmds):
        ins, outs = files(words)
        absent = [name for name in ins if name not in made]
        if absent:
            missing[i] = absent[0]
            continue
        for name in ins:
            if name in writer:
                chain[root(i)] = root(writer[name])
        made.update(outs)
        for name in outs:
            writer[name] = i
    members = {}
    for i in range(len(cmds)):
        if i not in missing:
            members.setdefault(root(i), []).append(i)
    loads = [0] * parts
    mine = set()
    for group in sorted(members.values(), key=lambda g: (-len(g), g[0])):
        target = loads.index(min(loads))
        loads[target] += len(group)
        if target == part:
            mine.update(group)
    for i, words in enumerate(cmds):
        if i in mine:
            print("RUN " + shlex.join(words))
        elif i in missing and i % parts == part:
            print("SKIP %s: %s" % (shlex.join(words), missing[i]))


if __name__ == "__main__":
    main()
