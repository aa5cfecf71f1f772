#!/usr/bin/env bash
# Installs what is missing, builds, and simulates the example city of examples/tmp/example/
# (49 box buildings on a 294 x 294 ground): one transmitter 15 above a street crossing, a 60 x 60
# receiver grid 1.5 above the ground, 1000000 rays, 20 generations, reflection, scattering and
# diffraction. Optional argument: the build folder below the project (default build).
# It installs only what building and running the example needs (scripts/packages-run.txt), and
# records the run (arguments, program version, exit status) beside its coverage file.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-build}
bash "$root/scripts/install-deps.sh" run
bash "$root/scripts/build.sh" "$dir"

# The run's paths are relative to examples/, where its tmp/ folder lies
cd "$root/examples"
run=tmp/example
args=(
  "$run/buildings.txt" "$run/terrain.txt" "$run/buildings_edges.txt" "$run/terrain_edges.txt"
  rays/                    # ray folder (the dump is off)
  "2 2 2 297 297 1.5 5 5"  # receiver grid: x and y from 2 to 297 in steps of 5, at z = 1.5
  none                     # receiver file, not read for a grid
  "" "" "" "" ""           # not read
  126 126 15               # transmitter
  1000000                  # rays: the fan stays denser than the receivers (docs/usage.md) to 796
  20                       # generations
  2.5                      # capture distance: half the grid step
  1                        # diffraction distance limit, in wavelengths
  0.5                      # reflection part
  0.125                    # wavelength
  0                        # interference off
  0                        # no range limit
  0                        # no ray dump
  0                        # no debug messages
  0.5                      # dead distance
  0.2                      # scattering part
  60                       # time budget in seconds
)
# The run, recorded in coverage/[126, 126, 15].json; its messages pass through
start=$(date +%s%N)
status=0
PYTHONPATH="$root/tools" /usr/bin/python3 -m launcher_tools.runrecords --launcher "../$dir/launcher" -- "${args[@]}" ||
  status=$?
end=$(date +%s%N)
if ((status != 0)); then
  echo "the simulator ended with status $status; see examples/$run/coverage/[126, 126, 15].json" >&2
  exit "$status"
fi

echo "simulated in $(((end - start) / 1000000)) ms"
echo "coverage file: examples/$run/coverage/[126, 126, 15].txt (60 rows of 60 values, rows along x)"
echo "run record:    examples/$run/coverage/[126, 126, 15].json"
echo "run log:       examples/$run/logs/example_launcher.log"

# The picture of the run: received value in dB over the grid, the buildings, the transmitter
"$root/tools/plot_coverage" "$run/coverage/[126, 126, 15].txt" --grid "${args[5]}" \
  --buildings "$run/buildings.txt" --transmitter 126 126 15 -o "$run/coverage/[126, 126, 15].png" >/dev/null
echo "picture:       examples/$run/coverage/[126, 126, 15].png"
