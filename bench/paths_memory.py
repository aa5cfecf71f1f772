#!/usr/bin/python3
"""Peak memory of launcher_paths beside launcher on one large run: a generated city, a grid of
about 100,000 receivers and enough rays for millions of paths. Both programs run the same 28
arguments; the peak resident set size of each is read from the kernel's accounting of the
finished child (wait4). Prints a Markdown table: receivers, paths and interactions written, the
bytes those tables would take held in memory all at once, the paths file's size, and each
program's peak memory and wall time.

    bench/paths_memory.py [BUILD_DIR]      (default: build)

Environment: POLYGONS (city size, default 2000), GRID (points per side, default 316), RAYS
(default 200000), GENERATIONS (default 12), CAPTURE (capture distance, default 5), WORK (work
folder, default a new temporary folder); OMP_NUM_THREADS as for every run."""

import os
import subprocess
import sys
import tempfile
import time

import h5py

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Bytes per path and per interaction in the file's tables (receiver, ray, energy, length, delay,
# phase, arrival, departure, interactions, first_interaction; point, kind, ray)
PATH_BYTES = 4 + 4 + 8 * 4 + 8 * 3 * 2 + 4 + 8
INTERACTION_BYTES = 8 * 3 + 1 + 4


def bounds(*files):
    lo = [float("inf")] * 3
    hi = [-float("inf")] * 3
    for name in files:
        with open(name, encoding="utf-8") as stream:
            for line in stream:
                values = [float(v) for v in line.split()]
                for i in range(0, len(values) - 2, 3):
                    for k in range(3):
                        lo[k] = min(lo[k], values[i + k])
                        hi[k] = max(hi[k], values[i + k])
    return lo, hi


def measured(command, cwd):
    """Runs a command; its peak resident set size in MiB and its wall time in seconds."""
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} ended with status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_maxrss / 1024, seconds  # ru_maxrss is in KiB on Linux


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    for tool in ("generate_scene", "launcher", "launcher_paths"):
        if not os.access(os.path.join(build, tool), os.X_OK):
            sys.exit(f"missing {os.path.join(build, tool)}: build the project first (launcher_paths needs libhdf5-dev)")
    polygons = int(os.environ.get("POLYGONS", "2000"))
    grid = int(os.environ.get("GRID", "316"))
    rays = os.environ.get("RAYS", "200000")
    generations = os.environ.get("GENERATIONS", "12")
    capture = os.environ.get("CAPTURE", "5")
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="paths-memory-")
    os.makedirs(os.path.join(work, "rays"), exist_ok=True)
    city = os.path.join(work, "tmp", "bench")
    if not os.path.exists(os.path.join(city, "buildings_edges.txt")):
        subprocess.run([os.path.join(build, "generate_scene"), "--polygons", str(polygons), "--run-id", "bench", work],
                       check=True, stdout=subprocess.DEVNULL)

    # The grid over the whole city at 1.5, the transmitter 5 above the highest roof at its centre
    lo, hi = bounds(os.path.join(city, "buildings.txt"), os.path.join(city, "terrain.txt"))
    sx, sy = (hi[0] - lo[0]) / (grid - 1), (hi[1] - lo[1]) / (grid - 1)
    receivers = f"2 {lo[0]} {lo[1]} {hi[0] + sx / 2} {hi[1] + sy / 2} 1.5 {sx} {sy}"
    transmitter = [str((lo[0] + hi[0]) / 2), str((lo[1] + hi[1]) / 2), str(hi[2] + 5)]
    base = "tmp/bench/"
    arguments = ([base + "buildings.txt", base + "terrain.txt", base + "buildings_edges.txt",
                  base + "terrain_edges.txt", "rays/", receivers, "-", "-", "-", "-", "-", "-"] + transmitter +
                 [rays, generations, capture, "1", "0.7", "0.125", "0", "0", "0", "0", "0.5", "0.3", "100000"])

    plain_memory, plain_time = measured([os.path.join(build, "launcher")] + arguments, work)
    paths_file = os.path.join(work, "paths.h5")
    paths_memory, paths_time = measured([os.path.join(build, "launcher_paths"), paths_file] + arguments, work)
    with h5py.File(paths_file, "r") as stream:
        m = stream["receivers/value"].shape[0]
        n = stream["paths/energy"].shape[0]
        k = stream["interactions/kind"].shape[0]
    tables = (n * PATH_BYTES + k * INTERACTION_BYTES + m * (8 * 3 + 8 + 8 + 4)) / 2 ** 20

    print(f"city of {polygons} polygons, {rays} rays, {generations} generations, capture distance {capture}; "
          f"work folder {work}\n")
    print("| receivers | paths | interactions | tables in memory (MiB) | paths file (MiB) | "
          "launcher peak (MiB) | launcher_paths peak (MiB) | launcher (s) | launcher_paths (s) |")
    print("|---|---|---|---|---|---|---|---|---|")
    print(f"| {m} | {n} | {k} | {tables:.0f} | {os.path.getsize(paths_file) / 2 ** 20:.0f} | {plain_memory:.0f} | "
          f"{paths_memory:.0f} | {plain_time:.1f} | {paths_time:.1f} |")


if __name__ == "__main__":
    main()
