"""Runs the fenced blocks of the README and the manual as a reader would paste them, so that they
stay runnable: shell blocks with bash, Python blocks with the build's package, C++ blocks compiled
together against the build's library, JSON blocks of whole systems through `vondrel check`, and
transcripts (a block of "$ command" lines, each followed by what it prints) compared with what
the command prints now, standard error and output in the order written. A block preceded by the
line "<!-- not run: REASON -->" is left out (builds, installs, placeholders).

    run_blocks.py --source TREE --build BUILD --cxx COMPILER [--python PYTHON] [FILE...]

Every block runs in a scratch folder that holds copies of examples/ and of the systems in
bench/systems/, and build/release, a link to BUILD, so that the paths of the docs hold. Exit status 1 names every block that failed."""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

DOCUMENTS = ["README.md", "CONTRIBUTING.md", "docs/*.md", "examples/README.md"]
NOT_RUN = re.compile(r"^<!-- not run: .+ -->$")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
# A block that takes longer than this is taken to hang.
TIMEOUT_SECONDS = 180


class Block:
    def __init__(self, path, line, language, lines, skipped):
        self.path, self.line, self.language, self.lines, self.skipped = path, line, language, lines, skipped

    @property
    def place(self):
        return f"{self.path}:{self.line}"

    @property
    def text(self):
        return "".join(line + "\n" for line in self.lines)


def blocks_of(source, relative):
    """The fenced blocks of one document, their indentation removed."""
    lines = (source / relative).read_text().split("\n")
    found, i = [], 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, language, start = len(match.group(1)), match.group(2), i
        body, i = [], i + 1
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            if FENCE.match(lines[i]) and FENCE.match(lines[i]).group(2):
                raise SystemExit(f"{relative}:{start + 1}: a block opened here is not closed before line {i + 1}")
            body.append(lines[i][indent:])
            i += 1
        if i == len(lines):
            raise SystemExit(f"{relative}:{start + 1}: a block opened here is never closed")
        skipped = start > 0 and bool(NOT_RUN.match(lines[start - 1].strip()))
        found.append(Block(relative, start + 1, language, body, skipped))
        i += 1
    return found


def scratch_folder(source, build):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="vondrel-docs-"))
    shutil.copytree(source / "examples", folder / "examples")
    (folder / "bench" / "systems").mkdir(parents=True)
    for system in (source / "bench" / "systems").glob("*.json"):
        shutil.copy(system, folder / "bench" / "systems")
    (folder / "build").mkdir()
    (folder / "build" / "release").symlink_to(build.resolve())
    return folder


def run(command, folder, environment, stdin=None):
    return subprocess.run(command, cwd=folder, env=environment, stdin=stdin, capture_output=True, text=True,
                          timeout=TIMEOUT_SECONDS)


def check_shell(block, folder, environment, _):
    done = run(["bash", "-euo", "pipefail", "-c", block.text], folder, environment, subprocess.DEVNULL)
    return None if done.returncode == 0 else f"exit status {done.returncode}\n{done.stdout}{done.stderr}"


def check_python(block, folder, environment, options):
    script = folder / "block.py"
    script.write_text(block.text)
    done = run([options.python, str(script)], folder, environment, subprocess.DEVNULL)
    return None if done.returncode == 0 else f"exit status {done.returncode}\n{done.stdout}{done.stderr}"


def check_json(block, folder, environment, _):
    text = block.text
    if '"type"' not in text or '"rule"' not in text:
        return None  # a piece of a system, not a whole one
    (folder / "block.json").write_text(text)
    done = run(["build/release/bin/vondrel", "check", "block.json"], folder, environment)
    return None if done.returncode == 0 else f"vondrel check: {done.stdout}{done.stderr}"


def check_transcript(block, folder, environment, _):
    """Each "$ command" line is run; what follows it up to the next one is what it must print."""
    commands, current = [], None
    for line in block.lines:
        if line.startswith("$ "):
            current = [line[2:], []]
            commands.append(current)
        elif current is not None:
            current[1].append(line)
    for command, expected in commands:
        done = run(["bash", "-o", "pipefail", "-c", command + " 2>&1"], folder, environment, subprocess.DEVNULL)
        printed = done.stdout.rstrip("\n").split("\n") if done.stdout else []
        while expected and expected[-1] == "":
            expected.pop()
        if printed != expected:
            return f"$ {command}\nprints:\n" + "\n".join(printed) + "\nthe block shows:\n" + "\n".join(expected)
    return None


def check_cpp(blocks, folder, environment, options):
    """The C++ blocks compiled as one program, each block the body of a function of its own (its
    includes first in the file), run in order."""
    includes, functions, calls = [], [], []
    for k, block in enumerate(blocks):
        body = []
        for n, line in enumerate(block.lines):
            if line.startswith("#include"):
                includes.append(line)
            else:
                body.append(f'#line {block.line + 1 + n} "{block.path}"\n{line}')
        functions.append(f"void block{k}() {{\n" + "\n".join(body) + "\n}\n")
        calls.append(f'  try {{ block{k}(); }} catch (const std::exception& e) {{\n'
                     f'    std::cerr << "{block.place}: " << e.what() << "\\n";\n    failed = 1;\n  }}\n')
    program = "\n".join(sorted(set(includes)) + ["#include <exception>", "#include <iostream>", ""] + functions +
                        ["int main() {\n  int failed = 0;\n" + "".join(calls) + "  return failed;\n}\n"])
    (folder / "blocks.cpp").write_text(program)
    build, source = pathlib.Path(options.build).resolve(), pathlib.Path(options.source).resolve()
    compiled = run([options.cxx, "-std=c++20", "-Wall", "-Wno-unused-variable", "-Wno-unused-but-set-variable",
                    f"-I{source}/include", f"-I{build}/include", "blocks.cpp", "-o", "blocks",
                    f"-L{build}/lib", "-lvondrel", f"-Wl,-rpath,{build}/lib"], folder, environment)
    if compiled.returncode != 0:
        return f"does not compile:\n{compiled.stderr}"
    done = run([str(folder / "blocks")], folder, environment)
    return None if done.returncode == 0 else f"exit status {done.returncode}\n{done.stdout}{done.stderr}"


CHECKS = {"sh": check_shell, "bash": check_shell, "python": check_python, "json": check_json}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("files", nargs="*")
    options = parser.parse_args(argv)
    source = pathlib.Path(options.source)
    documents = options.files or sorted({str(p.relative_to(source)) for pattern in DOCUMENTS for p in source.glob(pattern)})
    blocks = [b for d in documents for b in blocks_of(source, d)]
    environment = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH="build/release/python",
                       PYTHONDONTWRITEBYTECODE="1")
    failures, ran = [], 0
    folder = scratch_folder(source, pathlib.Path(options.build))
    try:
        for block in blocks:
            transcript = block.language == "" and any(line.startswith("$ ") for line in block.lines)
            check = check_transcript if transcript else CHECKS.get(block.language)
            if block.skipped or check is None:
                continue
            ran += 1
            problem = check(block, folder, environment, options)
            if problem:
                failures.append(f"{block.place}: {problem}")
        cpp = [b for b in blocks if b.language == "cpp" and not b.skipped]
        if cpp:
            ran += len(cpp)
            problem = check_cpp(cpp, folder, environment, options)
            if problem:
                failures.append(f"the C++ blocks ({', '.join(b.place for b in cpp)}): {problem}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{ran} blocks run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
