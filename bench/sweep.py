#!/usr/bin/python3
"""Benchmark sweep: denseprod over matrix widths and transpose's four kernels.

  bench/sweep.py [--device cpu|gpu|all] [--refresh | --out DIR] [--repeat N]
                 [--widths W,W,...] [--build-root DIR]

Builds denseprod and transpose (the cpu preset; the gpu preset too when a GPU
is present), runs `denseprod W` for every width and `transpose` once per
repetition on each device, keeps the best figure of N runs (the highest
Mflops or GB/s), and writes

  DIR/sweep.csv   device, machine, program, case, metric, value
  DIR/sweep.png   denseprod Mflops against width; transpose GB/s per kernel

DIR is sweep/ in the build root by default; --refresh writes the chart kept
with the sources, bench/results, instead. Each run is announced as it starts,
so the long ones at the largest widths show progress. --device all (the default) runs the CPU
device and, when `nvidia-smi -L` lists one, the GPU. Build directories are
build/cpu and build/gpu under the source tree unless --build-root names
another parent.

Each denseprod run also computes the product on the host, on one core, for
its check; at width 2048 that takes about a minute, so the default sweep
(8 widths, best of 3) took 5 minutes on a busy 15-core machine.

Runs with Debian's Python and matplotlib: `apt-get install python3-matplotlib`,
then run the script as is (it starts /usr/bin/python3) or with
/usr/bin/python3; another python3 on PATH may lack matplotlib.

Exit status: 0 when every run gave its figures; 1 when a build or a run
failed, a program's output could not be read or a result was wrong; 2 for a
usage error.
"""

import argparse
import csv
import math
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_WIDTHS = [32, 64, 128, 256, 512, 1024, 1536, 2048]
KERNELS = ["simple copy", "naive", "coalesced", "optimized"]
PROGRAMS = ["denseprod", "transpose"]

MFLOPS = re.compile(r"^Mflops: ([0-9]+(?:\.[0-9]+)?)", re.MULTILINE)
TRANSPOSE_LINE = re.compile(
    r"^transpose-Inner-(.{18}), Throughput = +([0-9]+(?:\.[0-9]+)?) GB/s, "
    r"Time = [0-9.]+ s, Size = [0-9]+ fp32 elements$", re.MULTILINE)


class SweepError(Exception):
    """A step of the sweep failed; the message says which and why."""


def excerpt(text, lines=12):
    tail = text.strip().splitlines()[-lines:]
    return "\n".join("    | " + line for line in tail) if tail else "    | (nothing)"


def gpu_name():
    """The first GPU that nvidia-smi lists, or None."""
    if not shutil.which("nvidia-smi"):
        return None
    probe = subprocess.run(["nvidia-smi", "-L"], capture_output=True, text=True)
    match = re.search(r"^GPU \d+: (.+?)(?: \(UUID:.*\))?$", probe.stdout, re.MULTILINE)
    return match.group(1) if probe.returncode == 0 and match else None


def cpu_machine():
    """The host's CPU model and core count, e.g. 'AMD EPYC, 15 cores'."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = " ".join(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def build(preset, build_root):
    build_dir = os.path.join(build_root, preset)
    steps = [["cmake", "--preset", preset, "-B", build_dir],
             ["cmake", "--build", build_dir, "--target", *PROGRAMS]]
    for step in steps:
        print("==> " + " ".join(step), flush=True)
        done = subprocess.run(step, cwd=ROOT, capture_output=True, text=True)
        if done.returncode != 0:
            raise SweepError(f"build step failed (status {done.returncode}): {' '.join(step)}\n"
                             + excerpt(done.stdout + done.stderr, 30))
    return os.path.join(build_dir, "bin")


def run(bin_dir, program, args):
    """Runs one program with the CPU device's settings at their defaults."""
    command = [os.path.join(bin_dir, program), *args]
    env = {k: v for k, v in os.environ.items() if not k.startswith("CPUDEVICE_")}
    done = subprocess.run(command, capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL)
    shown = " ".join([program, *args])
    if done.returncode != 0:
        raise SweepError(f"`{shown}` ended with status {done.returncode}\n"
                         + excerpt(done.stdout + done.stderr))
    return shown, done.stdout


def parse_denseprod(shown, out):
    match = MFLOPS.search(out)
    if not match:
        raise SweepError(f"cannot read the Mflops figure in the output of `{shown}`\n" + excerpt(out))
    if not re.search(r"^TEST PASSED$", out, re.MULTILINE):
        raise SweepError(f"`{shown}` did not pass its check; its figure is not kept\n" + excerpt(out))
    return float(match.group(1))


def parse_transpose(shown, out):
    found = {label.rstrip(): float(value) for label, value in TRANSPOSE_LINE.findall(out)}
    missing = [k for k in KERNELS if k not in found]
    if missing:
        raise SweepError(f"cannot read the GB/s of {', '.join(missing)} in the output of `{shown}`\n"
                         + excerpt(out))
    if not re.search(r"^PASSED$", out, re.MULTILINE):
        raise SweepError(f"`{shown}` did not pass its checks; its figures are not kept\n"
                         + excerpt(out))
    return [found[k] for k in KERNELS]


def best(values):
    value = max(values)
    if not math.isfinite(value) or value <= 0:
        raise SweepError(f"meaningless figure {value} among {values}")
    return value


def sweep_device(device, machine, bin_dir, widths, repeat):
    rows = []
    for width in widths:
        figures = []
        for n in range(repeat):
            progress(f"    {device}  denseprod {width:>5}  run {n + 1} of {repeat}")
            shown, out = run(bin_dir, "denseprod", [str(width)])
            figures.append(parse_denseprod(shown, out))
        rows.append([device, machine, "denseprod", str(width), "Mflops", best(figures)])
        done_line(f"    {device}  denseprod {width:>5}  {best(figures):12.1f} Mflops")
    runs = []
    for n in range(repeat):
        progress(f"    {device}  transpose  run {n + 1} of {repeat}")
        shown, out = run(bin_dir, "transpose", [])
        runs.append(parse_transpose(shown, out))
    for i, kernel in enumerate(KERNELS):
        value = best([r[i] for r in runs])
        rows.append([device, machine, "transpose", kernel, "GB/s", value])
        done_line(f"    {device}  transpose {kernel:<12}  {value:10.4f} GB/s")
    return rows


def progress(text):
    """A line saying what runs now: rewritten in place on a terminal."""
    if sys.stdout.isatty():
        print(f"\r{text}\033[K", end="", flush=True)
    else:
        print(text, flush=True)


def done_line(text):
    print(f"\r{text}\033[K" if sys.stdout.isatty() else text, flush=True)


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["device", "machine", "program", "case", "metric", "value"])
        for row in rows:
            out.writerow(row[:5] + [f"{row[5]:.4f}"])


def draw(path, rows, devices, repeat, pyplot):
    figure, (left, right) = pyplot.subplots(1, 2, figsize=(12, 5), constrained_layout=True)
    markers = {"cpu": "o", "gpu": "s"}
    for device, label in devices:
        points = [(int(r[3]), r[5]) for r in rows if r[0] == device and r[2] == "denseprod"]
        left.plot([p[0] for p in points], [p[1] for p in points],
                  marker=markers[device], label=label)
    left.set_xscale("log", base=2)
    widths = sorted({int(r[3]) for r in rows if r[2] == "denseprod"})
    crowded = any(b / a < 1.5 for a, b in zip(widths, widths[1:]))
    left.set_xticks(widths, [str(w) for w in widths], rotation=45 if crowded else 0)
    left.minorticks_off()
    left.set_xlabel("matrix width (W x W floats)")
    left.set_ylabel("Mflops (10^6 flop/s)")
    left.set_title("denseprod: one thread per element, global memory")
    left.grid(True, alpha=0.3)
    left.legend()

    bar = 0.8 / len(devices)
    for n, (device, label) in enumerate(devices):
        values = {r[3]: r[5] for r in rows if r[0] == device and r[2] == "transpose"}
        xs = [i + (n - (len(devices) - 1) / 2) * bar for i in range(len(KERNELS))]
        bars = right.bar(xs, [values[k] for k in KERNELS], bar, label=label)
        right.bar_label(bars, fmt="%.2f", fontsize=8)
    right.set_xticks(range(len(KERNELS)), KERNELS)
    # The copy kernel and the shared-memory kernels can be orders of
    # magnitude apart: on a linear axis the slow ones would vanish.
    right.set_yscale("log")
    right.set_ylabel("GB/s (2^30 bytes/s), logarithmic")
    right.set_title("transpose: 448 x 448 floats, 200 repetitions per launch")
    right.grid(True, axis="y", alpha=0.3)
    right.legend()

    if len(devices) > 1:  # a GPU and the CPU device differ by orders of magnitude
        left.set_yscale("log")
    host = cpu_machine()
    parts = [f"CPU device on {host}" if device == "cpu" else label for device, label in devices]
    if "cpu" not in [device for device, _ in devices]:
        parts.append(f"host {host}")
    runs = f"best of {repeat} run{'s' if repeat > 1 else ''}"
    figure.suptitle(f"{'; '.join(parts)}: {runs}", fontsize=13)
    figure.savefig(path, dpi=100)
    pyplot.close(figure)


def width_list(text):
    try:
        widths = [int(w) for w in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of widths: {text!r}")
    if not widths or any(w <= 0 for w in widths):
        raise argparse.ArgumentTypeError(f"widths must be positive: {text!r}")
    return sorted(set(widths))


def positive(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a positive count: {text!r}")
    return int(text)


def main():
    parser = argparse.ArgumentParser(prog="sweep.py",
                                     description="denseprod and transpose, measured and drawn")
    parser.add_argument("--device", choices=["cpu", "gpu", "all"], default="all",
                        help="all (default): the CPU device, and the GPU when present")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--out", help="directory for sweep.csv and sweep.png (default sweep/ in the "
                                     "build root)")
    where.add_argument("--refresh", action="store_true",
                       help="write the committed chart, bench/results, instead")
    parser.add_argument("--repeat", type=positive, default=3, help="best of N runs (default 3)")
    parser.add_argument("--widths", type=width_list, default=DEFAULT_WIDTHS,
                        help="denseprod widths, comma-separated (default %(default)s)")
    parser.add_argument("--build-root", default=os.path.join(ROOT, "build"),
                        help="parent of the cpu and gpu build directories (default build/)")
    options = parser.parse_args()
    if options.refresh:
        options.out = os.path.join(ROOT, "bench", "results")
    elif options.out is None:
        options.out = os.path.join(options.build_root, "sweep")

    try:
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib import pyplot
    except ImportError:
        print("sweep.py: matplotlib is missing: apt-get install python3-matplotlib and run this "
              "script with /usr/bin/python3", file=sys.stderr)
        return 1

    gpu = gpu_name()
    devices = []
    if options.device in ("cpu", "all"):
        devices.append(("cpu", cpu_machine(), "CPU device"))
    if options.device in ("gpu", "all"):
        if gpu:
            devices.append(("gpu", gpu, "GPU " + gpu))
        elif options.device == "gpu":
            print("sweep.py: no GPU found (nvidia-smi -L lists none)", file=sys.stderr)
            return 1
        else:
            print("==> no GPU found (nvidia-smi -L lists none): the CPU device only", flush=True)

    try:
        rows = []
        for device, machine, _ in devices:
            bin_dir = build(device, options.build_root)
            rows += sweep_device(device, machine, bin_dir, options.widths, options.repeat)
    except SweepError as error:
        print(f"sweep.py: {error}", file=sys.stderr)
        return 1

    os.makedirs(options.out, exist_ok=True)
    csv_path = os.path.join(options.out, "sweep.csv")
    png_path = os.path.join(options.out, "sweep.png")
    write_csv(csv_path, rows)
    draw(png_path, rows, [(d, label) for d, _, label in devices], options.repeat, pyplot)
    print(f"==> wrote {csv_path} and {png_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
