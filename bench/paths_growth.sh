#!/usr/bin/env bash
# How the physical engine's path set grows with the ray count: build/channel paths in the turned
# 20,000-polygon city (the scene and site of bench/channel_benchmark.sh), up to 3 reflections and
# 1 diffraction, at each ray count of RAYS, on two grids of 100 x 100 receivers (over the whole
# city, about 35 m apart, and every 3 m around the transmitter), with the spread and the
# recombination on (the defaults) and off. Counts the paths by their interaction kinds (L line of
# sight, R reflection, D diffraction, in order) from the paths files, prints a Markdown table and
# writes it with the date, the commit and the machine to bench/results/DATE-COMMIT-paths-growth.md.
#
#   bench/paths_growth.sh [BUILD_DIR]      (default: build)
#
# Environment: RAYS (default "100000 1000000 3000000"), WORK (work folder, default a new temporary
# folder), RESULTS (the table's file, default as above).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rays_list=${RAYS:-100000 1000000 3000000}
work=${WORK:-$(mktemp -d)}
python=/usr/bin/python3
for tool in generate_scene channel; do
  [[ -x "$build/$tool" ]] || { echo "missing $build/$tool: build the project first" >&2; exit 1; }
done
source <(sed -n '/^bounds()/,/^}/p; /^street()/,/^}/p; /^ground()/p; /^site()/,/^}/p' "$root/bench/run_benchmarks.sh")
figure() { awk -v k="$1:" '$1 == k { print $2 }' "$2"; }

id=turned20000
mkdir -p "$work"
[[ -f "$work/tmp/$id/buildings_edges.txt" ]] ||
  "$build/generate_scene" --polygons 20000 --seed 1 --turn 23.7 --slope 0.03 "$work" --run-id "$id" > /dev/null
read -r cx cy tz rz x0 y0 x1 y1 < <(site "$work" "$id")
sx=$(awk -v a="$x0" -v b="$x1" 'BEGIN { printf "%.6f", (b - a) / 99 }')
sy=$(awk -v a="$y0" -v b="$y1" 'BEGIN { printf "%.6f", (b - a) / 99 }')
sparse="2 $x0 $y0 $(awk -v a="$x1" -v s="$sx" 'BEGIN { printf "%.6f", a + s / 2 }') $(awk -v a="$y1" -v s="$sy" 'BEGIN { printf "%.6f", a + s / 2 }') $rz $sx $sy"
dense=$(awk -v x="$cx" -v y="$cy" -v z="$rz" 'BEGIN { printf "2 %.4f %.4f %.4f %.4f %s 3 3", x - 148.5, y - 148.5, x + 148.6, y + 148.6, z }')

kinds() {
  "$python" - "$1" <<'PY'
import collections, sys
import h5py
with h5py.File(sys.argv[1], "r") as f:
    n = f["/paths/interactions"][:]
    first = f["/paths/first_interaction"][:]
    kind = f["/interactions/kind"][:]
counts = collections.Counter("".join("RDS"[k - 1] for k in kind[a:a + c]) or "L" for a, c in zip(first, n))
print(" ".join(f"{k}:{counts[k]}" for k in sorted(counts, key=lambda k: (len(k), k))))
PY
}

commit=$(git -C "$root" rev-parse --short HEAD)
date=$(date -u +%Y-%m-%d)
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
results=${RESULTS:-$root/bench/results/$date-$commit-paths-growth.md}
mkdir -p "$(dirname "$results")"
{
  echo "# Path set against the ray count, $date, commit $commit"
  echo
  echo "Machine: $cpu, $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); load average $(cut -d' ' -f1 /proc/loadavg) at the start."
  echo "Scene: generate_scene --polygons 20000 --seed 1 --turn 23.7 --slope 0.03; transmitter ($cx, $cy, $tz); 3 reflections, 1 diffraction."
  echo "Grids: sparse \"$sparse\"; dense \"$dense\" (10,000 receivers each)."
  echo "Stages off: neighbour_receivers = 0, recombine = false. Seconds: trace + direct edges + spread + recombination + solve."
  echo
  echo "| grid | stages | rays | paths | s | paths by kinds |"
  echo "|---|---|---|---|---|---|"
  for g in sparse dense; do
    for stages in on off; do
      for rays in $rays_list; do
        extra=()
        [[ $stages == off ]] && extra=(--set neighbour_receivers=0 --set recombine=false)
        (cd "$work" && "$build/channel" paths --scene "tmp/$id" -o "$work/growth.h5" --figures \
          --set frequency=2.4e9 --set "tx_position=[$cx, $cy, $tz]" --set "receivers=\"${!g}\"" --set "rays=$rays" \
          --set max_reflections=3 --set max_diffractions=1 "${extra[@]}") > "$work/growth.txt" 2>/dev/null
        s=$(awk '$1 ~ /^(trace|edge|spread|recombine|solve)_s:$/ { t += $2 } END { printf "%.2f", t }' "$work/growth.txt")
        echo "| $g | $stages | $rays | $(figure paths "$work/growth.txt") | $s | $(kinds "$work/growth.h5") |"
      done
    done
  done
} | tee "$results"
