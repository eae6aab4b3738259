#!/usr/bin/python3
"""Compile cost per kernel launch: cpudevice-cc next to nvcc.

  bench/launch_compile_cost.py [--launches N] [--opt LEVEL,...] [--build DIR]
                               [--keep DIR]

Writes a .cu file with a handful of kernels (a plain one, one whose block
shares memory across a barrier, one with dynamic shared memory, a kernel
template launched both with its template argument named and deduced by the
launch) and one host function making N launches of them (1,000 by default)
with different argument lists, some with shared bytes and a stream. Compiles
it with `-c` by build/cpu/bin/cpudevice-cc at each optimisation level asked
(the driver's default, -O3, and -O0 unless --opt says otherwise) and, when it
is there, by /usr/local/cuda/bin/nvcc, each under /usr/bin/time -v, and
prints the wall time and the peak memory (the largest resident set of the
compilation's processes) side by side. A measurement, not a test: nothing is
judged, and the figures depend on the machine's load.

Exit status: 0 when every compilation succeeded, 1 when one failed, 2 for a
usage error.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NVCC = "/usr/local/cuda/bin/nvcc"
TIME = "/usr/bin/time"

KERNELS = r"""
#include <cuda_runtime.h>

__global__ void saxpy(int n, float a, const float* x, float* y) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}

constexpr int tile = 128;

__global__ void blockSum(const float* in, float* out, int n) {
  __shared__ float part[tile];
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  part[threadIdx.x] = i < n ? in[i] : 0.0f;
  __syncthreads();
  for (int s = blockDim.x / 2; s > 0; s /= 2) {
    if (threadIdx.x < s) part[threadIdx.x] += part[threadIdx.x + s];
    __syncthreads();
  }
  if (threadIdx.x == 0) out[blockIdx.x] = part[0];
}

__global__ void shift(const int* in, int* out, int n, int by) {
  extern __shared__ int staged[];
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  staged[threadIdx.x] = i < n ? in[i] : 0;
  __syncthreads();
  if (i < n) out[i] = staged[(threadIdx.x + by) % blockDim.x];
}

template <class T>
__global__ void scale(T* data, T factor, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] *= factor;
}
"""

# One launch of each form, by the index of the launch: the kernels, their
# argument lists (literals of other types than the parameters' among them),
# shared bytes and streams.
FORMS = [
    "saxpy<<<blocks, 128>>>(n, 2.0f, x, y);",
    "saxpy<<<dim3(blocks), dim3(128), 0, stream>>>(n - {k}, {k}.5, x + {k}, y);",
    "blockSum<<<blocks, tile>>>(x, y, n);",
    "blockSum<<<blocks, tile, 0, stream>>>(y, x, n - {k});",
    "shift<<<blocks, tile, tile * sizeof(int)>>>(a, b, n, {k});",
    "shift<<<blocks, tile, tile * sizeof(int), stream>>>(b, a, n / 2, {k} % 7);",
    "scale<float><<<blocks, 128>>>(y, 0.5f, n);",
    "scale<double><<<blocks, 256, 0, stream>>>(d, {k}.25, n);",
    "scale<<<blocks, 128>>>(x, 1.5f, n);",
    "scale<<<blocks, 64, 0, stream>>>(a, {k}, n - {k});",
]


def source(launches):
    lines = [KERNELS, "void launchAll(float* x, float* y, int* a, int* b, double* d, int n, cudaStream_t stream) {",
             "  const int blocks = (n + tile - 1) / tile;"]
    for k in range(launches):
        lines.append("  " + FORMS[k % len(FORMS)].format(k=k))
    lines.append("}")
    return "\n".join(lines) + "\n"


def measure(command):
    """Runs command under /usr/bin/time -v: (seconds, peak MB) or None."""
    run = subprocess.run([TIME, "-v"] + command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr[-4000:])
        return None
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", run.stderr)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    if wall is None or rss is None:
        return None
    hours = int(wall.group(1) or 0)
    seconds = hours * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    return seconds, int(rss.group(1)) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launches", type=int, default=1000)
    parser.add_argument("--opt", default="default,-O0",
                        help="comma-separated levels for cpudevice-cc; 'default' gives none (its -O3)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "cpu"))
    parser.add_argument("--keep", help="folder to keep the generated source in")
    args = parser.parse_args()
    if args.launches < 1:
        parser.error("--launches must be at least 1")
    cc = os.path.join(args.build, "bin", "cpudevice-cc")
    if not os.access(cc, os.X_OK):
        parser.error(cc + " is not there: build the cpu preset first")
    if not os.access(TIME, os.X_OK):
        parser.error(TIME + " is not there (Debian: apt-get install time)")

    folder = args.keep or tempfile.mkdtemp(prefix="launch_cost_")
    os.makedirs(folder, exist_ok=True)
    cu = os.path.join(folder, "launches.cu")
    with open(cu, "w") as f:
        f.write(source(args.launches))
    print(f"{args.launches} launches in one function: {cu}")

    failed = False
    rows = []
    for level in args.opt.split(","):
        flags = [] if level == "default" else [level]
        result = measure([cc, "-c"] + flags + [cu, "-o", os.path.join(folder, "cpudevice.o")])
        failed |= result is None
        rows.append((f"cpudevice-cc {level if flags else '(-O3)'}", result))
    if os.access(NVCC, os.X_OK):
        result = measure([NVCC, "-c", cu, "-o", os.path.join(folder, "nvcc.o")])
        failed |= result is None
        rows.append(("nvcc", result))
    else:
        print("nvcc is not there: only cpudevice-cc measured")
    for name, result in rows:
        if result is None:
            print(f"{name:24} failed")
        else:
            print(f"{name:24} {result[0]:8.2f} s {result[1]:8.0f} MB")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
