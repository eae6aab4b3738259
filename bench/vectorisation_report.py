#!/usr/bin/env python3
"""What g++ made of each loop of cpudevice_bench's plain C++ functions.

    bench/vectorisation_report.py [BUILD_DIR]     (default build/cpu)

Compiles the bench's translated source again, with the command the build
used (from BUILD_DIR/compile_commands.json) and g++'s vectorisation report
(-fopt-info-vec-all: what was vectorised, what was missed), and prints, for every
loop of every function whose name starts with `plain`, whether it was
vectorised, and if not the compiler's first reason. The plain loops are the
bench's baselines, and a baseline the compiler could vectorise but did not
would flatter the kernels; this is how to see it. It measures nothing, and
judges nothing: the exit status is 0 unless the compile fails.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "cpudevice_bench.cu")
PLAIN = re.compile(r"^\S.*\b(plain\w+)\s*\(")
LOOP = re.compile(r"\bfor\s*\(")
MESSAGE = re.compile(r"^(.*?):(\d+):\d+: (optimized|missed): (.*)$")


def compile_command(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        for entry in json.load(f):
            if entry["file"].endswith("cpudevice_bench.cu.cpp"):
                return entry
    sys.exit(f"vectorisation_report: no compile of cpudevice_bench in {build_dir}; build it first")


def plain_functions(lines):
    """{name: (first line, last line)} of the plain functions, by their braces."""
    found = {}
    number = 0
    while number < len(lines):
        m = PLAIN.match(lines[number])
        if not m or lines[number].rstrip().endswith(";"):
            number += 1
            continue
        depth, start, seen_brace = 0, number, False
        while number < len(lines):
            depth += lines[number].count("{") - lines[number].count("}")
            seen_brace = seen_brace or "{" in lines[number]
            number += 1
            if seen_brace and depth == 0:
                break
        found[m.group(1)] = (start + 1, number)
    return found


def main(argv):
    build_dir = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build", "cpu"))
    entry = compile_command(build_dir)
    words = shlex.split(entry["command"])
    out = words.index("-o")
    del words[out:out + 2]
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report")
        words += ["-o", os.devnull, f"-fopt-info-vec-all={report}"]
        done = subprocess.run(words, cwd=entry["directory"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            return done.returncode
        with open(report) as f:
            messages = f.read().splitlines()
    by_line = {}
    for message in messages:
        m = MESSAGE.match(message)
        if m and os.path.basename(m.group(1)) == "cpudevice_bench.cu":
            by_line.setdefault(int(m.group(2)), []).append((m.group(3), m.group(4)))
    with open(SOURCE) as f:
        lines = f.read().splitlines()
    for name, (first, last) in plain_functions(lines).items():
        print(f"{name} (lines {first}-{last})")
        for number in range(first, last + 1):
            if not LOOP.search(lines[number - 1]):
                continue
            # g++ may place a loop's report on the line of its body.
            said = by_line.get(number, [])
            if number < len(lines) and not LOOP.search(lines[number]):
                said = said + by_line.get(number + 1, [])
            done = [text for kind, text in said if kind == "optimized" and "vectorized" in text]
            missed = [text for kind, text in said if kind == "missed"]
            copies = [text for text in missed if "__builtin_mem" in text]
            if done:
                verdict = done[0]
            elif copies:
                verdict = "made into a library copy or fill: " + copies[0]
            elif missed:
                verdict = "not vectorized: " + missed[0]
            else:
                verdict = "no report (unrolled into the loop around it, or folded away)"
            print(f"  {number}: {lines[number - 1].strip()[:60]}\n      {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
