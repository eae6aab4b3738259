#!/usr/bin/env python3
"""Checks how cpudevice-translate runs each kernel of a source against the
marker written above the kernel, in the source or in a header it includes:

    // expect: thread loops
    // expect: fibers: it calls __syncwarp, which waits for other threads
    // expect: grid-stride loop

Runs `cpudevice-translate -v SOURCE OUTPUT -- CLANG_ARGS` and fails when a
kernel's verdict differs from its marker, when a kernel has a verdict and no
marker, or when a marked kernel has no verdict.

usage: translation_verdicts.py TRANSLATOR SOURCE OUTPUT [CLANG_ARGS...]
"""
import os
import re
import subprocess
import sys

MARKER = re.compile(r"^\s*//\s*expect:\s*(.*?)\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LAUNCH_BOUNDS = re.compile(r"__launch_bounds__\s*\([^)]*\)")
KERNEL_NAME = re.compile(r"__global__\b([^(]*)\(")
VERDICT = re.compile(
    r"kernel (\w+) (?:runs on (fibers: .*)|compiled into (thread loops)|compiled as a (grid-stride loop))$")


def included_files(path, include_dirs, seen):
    """The file and the user headers it includes, found beside it or in an
    include folder, each once."""
    path = os.path.normpath(path)
    if path in seen or not os.path.isfile(path):
        return
    seen.add(path)
    yield path
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if not m:
                continue
            for folder in [os.path.dirname(path)] + include_dirs:
                candidate = os.path.join(folder, m.group(1))
                if os.path.isfile(candidate):
                    yield from included_files(candidate, include_dirs, seen)
                    break


def markers(path, problems):
    """{kernel: (expected verdict, where)} for the markers of one file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = {}
    for number, line in enumerate(lines, 1):
        m = MARKER.match(line)
        if not m:
            continue
        where = f"{path}:{number}"
        # The kernel follows, after comments and a template head.
        text = ""
        for following in lines[number:]:
            stripped = following.strip()
            if not text and (stripped.startswith("//") or stripped.startswith("template")):
                continue
            text += " " + following
            if "(" in LAUNCH_BOUNDS.sub("", text) or not text.strip():
                break
        kernel = KERNEL_NAME.search(LAUNCH_BOUNDS.sub("", text))
        if not kernel or not kernel.group(1).split():
            problems.append(f"{where}: the marker is not right above a kernel")
            continue
        name = re.findall(r"\w+", kernel.group(1))[-1]
        if name in found:
            problems.append(f"{where}: a second marker for kernel {name} (first at {found[name][1]})")
            continue
        found[name] = (m.group(1), where)
    return found


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    translator, source, output, clang_args = argv[1], argv[2], argv[3], argv[4:]
    include_dirs = [a[2:] for a in clang_args if a.startswith("-I")]

    problems = []
    expected = {}
    for path in included_files(source, include_dirs, set()):
        for name, marker in markers(path, problems).items():
            if name in expected:
                problems.append(f"{marker[1]}: a second marker for kernel {name} (first at {expected[name][1]})")
            else:
                expected[name] = marker

    command = [translator, "-v", source, output] + (["--"] + clang_args if clang_args else [])
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        problems.append(f"cpudevice-translate ended with status {run.returncode}:\n{run.stderr}")

    verdicts = {}
    for line in (run.stdout + run.stderr).splitlines():
        m = VERDICT.search(line)
        if m:
            verdicts.setdefault(m.group(1), set()).add(m.group(2) or m.group(3) or m.group(4))

    for name, said in sorted(verdicts.items()):
        if name not in expected:
            problems.append(f"kernel {name}: {' / '.join(sorted(said))}, and it has no marker")
            continue
        want, where = expected[name]
        for verdict in sorted(said):
            if verdict != want:
                problems.append(f"{where}: kernel {name}: expected {want!r}, translated: {verdict!r}")
    for name, (want, where) in sorted(expected.items()):
        if name not in verdicts:
            problems.append(f"{where}: kernel {name}: expected {want!r}, and the translator said nothing of it")

    for p in problems:
        print(p)
    checked = sum(len(v) for v in verdicts.values())
    print(f"{source}: {checked} verdicts, {len(expected)} markers, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
