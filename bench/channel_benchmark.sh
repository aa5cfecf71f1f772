#!/usr/bin/env bash
# The physical engine's paths benchmark: build/channel paths for the 10,000 receivers of a 100 x 100
# grid 1.5 above the highest ground of the turned 20,000-polygon city (generate_scene, turned by
# 23.7 degrees on rolling ground), up to 3 reflections and 1 diffraction, on all cores, against the
# reference engine (launcher_bench, indexed, all cores) on the same scene, transmitter and grid
# with the same number of launched rays and 20 generations. Each program runs REPEATS times and
# its fastest run counts. Prints a Markdown table and writes it, with the date, the commit and the
# machine, to bench/results/DATE-COMMIT-channel.md.
#
#   bench/channel_benchmark.sh [BUILD_DIR]      (default: build)
#
# Environment: RAYS (launched rays, default 1000000), REPEATS (3), POLYGONS (20000), DIRECT (the
# channel's direct_diffraction, default true), WORK (work folder, default a new temporary folder),
# RESULTS (the table's file, default as above).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rays=${RAYS:-1000000}
repeats=${REPEATS:-3}
polygons=${POLYGONS:-20000}
direct=${DIRECT:-true}
work=${WORK:-$(mktemp -d)}
for tool in generate_scene launcher_bench channel; do
  [[ -x "$build/$tool" ]] || { echo "missing $build/$tool: build the project first" >&2; exit 1; }
done
# The site of the scene benchmarks: transmitter at the free street point nearest the centre, 10
# above the highest ground; receivers 1.5 above it over the city's bounds
source <(sed -n '/^bounds()/,/^}/p; /^street()/,/^}/p; /^ground()/p; /^site()/,/^}/p' "$root/bench/run_benchmarks.sh")
figure() { awk -v k="$1:" '$1 == k { print $2 }' "$2"; }

id=turned$polygons
mkdir -p "$work"
[[ -f "$work/tmp/$id/buildings_edges.txt" ]] ||
  "$build/generate_scene" --polygons "$polygons" --seed 1 --turn 23.7 --slope 0.03 "$work" --run-id "$id" > /dev/null
read -r cx cy tz rz x0 y0 x1 y1 < <(site "$work" "$id")
sx=$(awk -v a="$x0" -v b="$x1" 'BEGIN { printf "%.6f", (b - a) / 99 }')
sy=$(awk -v a="$y0" -v b="$y1" 'BEGIN { printf "%.6f", (b - a) / 99 }')
x1=$(awk -v a="$x1" -v s="$sx" 'BEGIN { printf "%.6f", a + s / 2 }')
y1=$(awk -v a="$y1" -v s="$sy" 'BEGIN { printf "%.6f", a + s / 2 }')
grid="2 $x0 $y0 $x1 $y1 $rz $sx $sy"
base="tmp/$id/"
mkdir -p "$work/rays" "$work/tmp/$id/coverage"

best_ref="" best_ch=""
for ((k = 0; k < repeats; ++k)); do
  (cd "$work" && "$build/launcher_bench" \
    "${base}buildings.txt" "${base}terrain.txt" "${base}buildings_edges.txt" "${base}terrain_edges.txt" rays/ \
    "$grid" none "" "" "" "" "" "$cx" "$cy" "$tz" "$rays" 20 1 1 1 0.125 0 0 0 0 0.5 0 1000000) > "$work/ref.$k" 2>/dev/null
  if [[ -z $best_ref ]] || awk -v a="$(figure propagation_s "$work/ref.$k")" -v b="$(figure propagation_s "$best_ref")" \
      'BEGIN { exit !(a < b) }'; then best_ref=$work/ref.$k; fi
  (cd "$work" && "$build/channel" paths --scene "tmp/$id" -o "$work/paths.h5" --figures \
    --set frequency=2.4e9 --set "tx_position=[$cx, $cy, $tz]" --set "receivers=\"$grid\"" --set "rays=$rays" \
    --set max_reflections=3 --set max_diffractions=1 --set "direct_diffraction=$direct") > "$work/channel.$k" 2>/dev/null
  total() { awk -v a="$(figure trace_s "$1")" -v b="$(figure edge_s "$1")" 'BEGIN { print a + b }'; }
  if [[ -z $best_ch ]] || awk -v a="$(total "$work/channel.$k")" -v b="$(total "$best_ch")" \
      'BEGIN { exit !(a < b) }'; then best_ch=$work/channel.$k; fi
done

ref_rays=$(figure rays "$best_ref")
ref_s=$(figure propagation_s "$best_ref")
launched=$(figure rays "$best_ch")
segments=$(figure segments "$best_ch")
trace_s=$(figure trace_s "$best_ch")
solve_s=$(awk '$1 ~ /^(spread|recombine|solve)_s:$/ { t += $2 } END { print t }' "$best_ch")
edge_s=$(figure edge_s "$best_ch")
field_s=$(figure field_s "$best_ch")
paths=$(figure paths "$best_ch")
commit=$(git -C "$root" rev-parse --short HEAD)
date=$(date -u +%Y-%m-%d)
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
results=${RESULTS:-$root/bench/results/$date-$commit-channel.md}
mkdir -p "$(dirname "$results")"
{
  echo "# Channel paths benchmark, $date, commit $commit"
  echo
  echo "Machine: $cpu, $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); shared with other work, the fastest of $repeats runs."
  echo "Scene: generate_scene --polygons $polygons --seed 1 --turn 23.7 --slope 0.03; transmitter ($cx, $cy, $tz); receivers \"$grid\" (10,000)."
  echo "Reference: launcher_bench (indexed, all cores), $rays rays, 20 generations. Channel: build/channel paths, $rays rays, 3 reflections, 1 diffraction, direct_diffraction = $direct."
  echo
  echo "| engine | launched rays | ray segments | trace s | edge s | segments / s | launched / s | paths | paths / s | solve, spread, join + field share |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  awk -v r="$rays" -v n="$ref_rays" -v s="$ref_s" \
    'BEGIN { printf "| reference | %d | %d | %.3f | - | %.0f | %.0f | - | - | - |\n", r, n, s, n / s, r / s }'
  awk -v r="$launched" -v n="$segments" -v s="$trace_s" -v e="$edge_s" -v p="$paths" -v v="$solve_s" -v f="$field_s" \
    'BEGIN { printf "| channel | %d | %d | %.3f | %.3f | %.0f | %.0f | %d | %.0f | %.1f %% |\n", r, n, s, e, n / s, r / s, p, p / (s + e + v + f), 100 * (v + f) / (s + e + v + f) }'
  awk -v n="$segments" -v s="$trace_s" -v rn="$ref_rays" -v rs="$ref_s" \
    'BEGIN { printf "\nSegments per second, channel / reference: %.2f (target 0.5 or more).\n", (n / s) / (rn / rs) }'
} | tee "$results"
