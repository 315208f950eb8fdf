"""Code size and stack use of controllers written by `vondrel export-c`: each NAME.c compiled on
its own by every compiler given, its .text and .rodata sections summed (as `size -A` lists them)
and its worst stack from the call graph the compiler writes (-fcallgraph-info=su): the frame of
NAME_evaluate plus the deepest chain of the functions it calls that were not inlined.

  controller_size.py DIR NAME... [--compiler LABEL CC SIZE FLAGS]...

prints a Markdown table, one row per controller, a column pair per compiler."""

import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "[^"]*\\n(\d+) bytes')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')


def stack(ci_text, root):
    """The deepest stack from `root`: its frame and the deepest of its callees' (calls to
    functions outside the file, such as memcpy, count nothing: the compilers inline them here).
    The power's rare paths call each other (one hands the other the cases it does not take, once);
    a function already on a chain is not counted again on it."""
    frames = {name: int(size) for name, size in NODE.findall(ci_text)}
    calls = {}
    for source, target in EDGE.findall(ci_text):
        calls.setdefault(source, set()).add(target)

    def deepest(name, seen):
        below = [deepest(c, seen | {name}) for c in calls.get(name, ()) if c in frames and c not in seen | {name}]
        return frames[name] + max(below, default=0)

    return deepest(root, frozenset())


def measure(source, name, cc, size_tool, flags):
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        obj = work / f"{name}.o"
        subprocess.run([*shlex.split(cc), *shlex.split(flags), "-c", str(source.resolve()), "-o", str(obj),
                        "-fcallgraph-info=su"], check=True, cwd=work)
        sections = subprocess.run([size_tool, "-A", str(obj)], check=True, capture_output=True, text=True).stdout
        code = sum(int(size) for section, size in re.findall(r"^(\.text\S*|\.rodata\S*)\s+(\d+)", sections, re.M))
        ci = (work / f"{name}.ci").read_text()
        return code, stack(ci, f"{name}_evaluate")


def main(argv):
    folder = pathlib.Path(argv[1])
    names, compilers = [], []
    i = 2
    while i < len(argv):
        if argv[i] == "--compiler":
            compilers.append(argv[i + 1:i + 5])
            i += 5
        else:
            names.append(argv[i])
            i += 1
    header = "| controller |" + "".join(f" {label}: .text + .rodata | stack |" for label, *_ in compilers)
    print(header)
    print("|---|" + "---|---|" * len(compilers))
    for name in names:
        cells = []
        for label, cc, size_tool, flags in compilers:
            code, worst = measure(folder / f"{name}.c", name, cc, size_tool, flags)
            cells.append(f" {code:,} B | {worst:,} B |")
        print(f"| {name} |" + "".join(cells))


if __name__ == "__main__":
    main(sys.argv)
