#!/usr/bin/env python3
"""Runs each CUDA program of bench/twins on the CPU device side by side with
its OpenMP twin, checks that their outputs agree, and prints the time of the
CUDA program over the OpenMP one, for each pair and as a geometric mean, on
one core and on all cores, with how the CPU device runs each kernel.

On one core each program is pinned to one core (taskset) with
CPUDEVICE_THREADS=1 and OMP_NUM_THREADS=1; on all cores both get as many
threads as the process may use cores (or --threads). A time is the best of --runs runs of
the program's own timed part (it prints `seconds: T`), which leaves out the
making of the input and the copies to and from the device.

usage: compare.py [--build-dir DIR] [--build] [--size small|full]
                  [--runs N] [--pairs heat,lu,...] [--threads N]
                  [--check] [--omp-threads N]

--check runs each pair once at --size (small by default then) and only
checks that the outputs agree: the status is 1 if one does not. No GPU is
needed: the CUDA programs are the CPU device's builds.
"""
import argparse
import array
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Each pair, what it computes, and how far apart two float outputs may be
# (relative to max(1, |value|)): the two sides round differently where
# g++ contracts a * b + c into one fused operation, which the CPU device's
# build does not, and where they sum in different orders.
PAIRS = {
    "heat": ("2-D heat stencil, pyramids of 2 steps in 32 x 32 tiles", 1e-4),
    "minpath": ("minimum-path wavefront, pyramids of 16 rows", 0),
    "align": ("Needleman-Wunsch scores in 16 x 16 tiles, by anti-diagonals", 0),
    "diffusion": ("image diffusion, two barrier-free kernels an iteration", 1e-4),
    "lu": ("blocked LU without pivoting, 16 x 16 tiles", 1e-3),
    "layer": ("fully connected layer: forward and weight update", 1e-4),
}

VERDICT = re.compile(r"kernel (\w+) (?:runs on fibers: (.*)|compiled into thread loops)$")
KERNEL = re.compile(r"__global__\s+void\s+(\w+)\s*\(")
BARRIER = re.compile(r"__syncthreads|__syncwarp|__shfl|__ballot|__any_sync|__all_sync|\.sync\(\)")


def read_output(path):
    with open(path, "rb") as f:
        data = f.read()
    header = array.array("I", data[:8])
    values = array.array("f" if header[0] == 1 else "i", data[8:])
    if len(values) != header[1]:
        raise ValueError(f"{path}: {len(values)} values, the header says {header[1]}")
    return values


def disagreement(cuda, omp, tolerance):
    """None if the outputs agree, else what differs first."""
    if len(cuda) != len(omp):
        return f"{len(cuda)} values against {len(omp)}"
    for i, (a, b) in enumerate(zip(cuda, omp)):
        if a == b:
            continue
        if tolerance and abs(a - b) <= tolerance * max(1.0, abs(b)) and not math.isnan(a):
            continue
        return f"value {i}: {a} against {b}"
    return None


def run(program, size, output, env, pin):
    command = [program, output, size]
    if pin is not None:
        command = ["taskset", "-c", str(pin)] + command
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    m = re.search(r"^seconds: ([0-9.]+)$", done.stdout, re.M)
    if not m:
        raise RuntimeError(f"{' '.join(command)} printed no time: {done.stdout.strip()}")
    return float(m.group(1))


def environment(threads, omp_threads):
    env = dict(os.environ)
    env["CPUDEVICE_THREADS"] = str(threads)
    env["OMP_NUM_THREADS"] = str(omp_threads)
    return env


def verdicts(translator, pair):
    """[(kernel, how it runs)] for the pair's kernels: thread loops, plain
    loop (no barrier), or fibers with the translator's reason."""
    source = os.path.join(HERE, pair + ".cu")
    with tempfile.TemporaryDirectory() as scratch:
        done = subprocess.run([translator, "-v", source, os.path.join(scratch, "out.cpp"), "--", "-I" + HERE],
                              capture_output=True, text=True)
    said = {}
    for line in (done.stdout + done.stderr).splitlines():
        m = VERDICT.search(line)
        if m:
            said[m.group(1)] = "fibers: " + m.group(2) if m.group(2) else "thread loops"
    with open(source, encoding="utf-8") as f:
        kernels = KERNEL.findall(f.read())
    return [(k, said.get(k, "plain loop")) for k in kernels]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "cpu"))
    parser.add_argument("--build", action="store_true", help="build the pairs first (cmake --build, -j3)")
    parser.add_argument("--size", choices=["small", "full"])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pairs", default=",".join(PAIRS))
    parser.add_argument("--check", action="store_true", help="run each pair once and check the outputs only")
    parser.add_argument("--threads", type=int, help="the threads of the all-core runs (default: all cores)")
    parser.add_argument("--omp-threads", type=int, help="OpenMP's threads with --check (default: all cores)")
    args = parser.parse_args()
    size = args.size or ("small" if args.check else "full")
    pairs = [p for p in args.pairs.split(",") if p]
    for p in pairs:
        if p not in PAIRS:
            parser.error(f"no pair {p} (pairs: {', '.join(PAIRS)})")
    if args.build:
        subprocess.run(["cmake", "--build", args.build_dir, "--target", "twins", "-j3"], check=True)
    bin_dir = os.path.join(args.build_dir, "bin")
    cores = sorted(os.sched_getaffinity(0))
    scratch = tempfile.mkdtemp(prefix="twins.")
    try:
        if args.check:
            return check(pairs, bin_dir, size, len(cores), args.omp_threads or len(cores), scratch)
        return compare(pairs, bin_dir, size, cores[0], args.threads or len(cores), args.runs, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def outputs_agree(pair, scratch):
    problem = disagreement(read_output(os.path.join(scratch, pair + ".cuda")),
                           read_output(os.path.join(scratch, pair + ".omp")), PAIRS[pair][1])
    return problem


def check(pairs, bin_dir, size, threads, omp_threads, scratch):
    wrong = 0
    for pair in pairs:
        run(os.path.join(bin_dir, "twins_" + pair), size, os.path.join(scratch, pair + ".cuda"),
            environment(threads, omp_threads), None)
        run(os.path.join(bin_dir, "twins_" + pair + "_omp"), size, os.path.join(scratch, pair + ".omp"),
            environment(threads, omp_threads), None)
        problem = outputs_agree(pair, scratch)
        print(f"{pair}: {'agree' if problem is None else 'DIFFER: ' + problem}")
        wrong += problem is not None
    print(f"{wrong} of {len(pairs)} pairs differ")
    return 1 if wrong else 0


def compare(pairs, bin_dir, size, core, threads, runs, scratch):
    translator = os.path.join(bin_dir, "cpudevice-translate")
    modes = [("one core", 1, core), (f"{threads} threads", threads, None)]
    ratios = {mode[0]: [] for mode in modes}
    wrong = 0
    print(f"{'pair':<10} {'threads':<9} {'CPU device s':>12} {'OpenMP s':>10} {'ratio':>7}")
    for pair in pairs:
        for name, threads, pin in modes:
            env = environment(threads, threads)
            times = {}
            for side, program in (("cuda", "twins_" + pair), ("omp", "twins_" + pair + "_omp")):
                output = os.path.join(scratch, pair + "." + side)
                times[side] = min(run(os.path.join(bin_dir, program), size, output, env, pin) for _ in range(runs))
            problem = outputs_agree(pair, scratch)
            if problem is not None:
                wrong += 1
                print(f"{pair}: the outputs DIFFER ({name}): {problem}")
            ratio = times["cuda"] / times["omp"]
            ratios[name].append(ratio)
            print(f"{pair:<10} {name:<9} {times['cuda']:>12.4f} {times['omp']:>10.4f} {ratio:>7.2f}", flush=True)
    for name, _, _ in modes:
        values = ratios[name]
        mean = math.exp(sum(math.log(r) for r in values) / len(values))
        print(f"geometric mean, {name}: {mean:.2f}")
    print()
    print("kernels (cpudevice-translate -v):")
    for pair in pairs:
        for kernel, how in verdicts(translator, pair):
            print(f"  {pair}.cu {kernel}: {how}")
    if wrong:
        print(f"{wrong} runs whose outputs differ")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
