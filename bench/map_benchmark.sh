#!/usr/bin/env bash
# The radio map benchmark: the turned city of about 20,000 polygons (generate_scene, turned by
# 23.7 degrees on rolling ground), a 1 km² map of 5 m cells 1.5 m above the terrain around the
# city's centre, the transmitter 12 m above the highest roof there, up to 3 reflections and 1
# diffraction, precision_db 0.5 with a time budget, on all cores. Beside it the reference program
# (launcher_bench, indexed, all cores) from the same transmitter with 1,000,000 rays. Prints the
# figures as Markdown; the runs' outputs stay in the work folder.
#
#   bench/map_benchmark.sh [BUILD_DIR]      (default: build)
#
# Environment: RAYS (first round, 250000), BUDGET (time budget in s, 240), PRECISION (0.5),
# WORK (work folder, default a new temporary folder).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rays=${RAYS:-250000}
budget=${BUDGET:-240}
precision=${PRECISION:-0.5}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work/rays"
cd "$work"
for tool in generate_scene launcher_bench channel; do
  [[ -x "$build/$tool" ]] || { echo "missing $build/$tool: build the project first" >&2; exit 1; }
done

id=turned20k
[[ -f tmp/$id/buildings_edges.txt ]] ||
  "$build/generate_scene" --polygons 20000 --seed 1 --turn 23.7 --slope 0.03 . --run-id $id > /dev/null
base=tmp/$id/
# The city's centre and highest vertex
read -r cx cy top < <(awk '{ for (i = 1; i + 2 <= NF; i += 3) {
    if (!n++ || $i < x0) x0 = $i; if (n == 1 || $i > x1) x1 = $i
    if (n == 1 || $(i+1) < y0) y0 = $(i+1); if (n == 1 || $(i+1) > y1) y1 = $(i+1)
    if (n == 1 || $(i+2) > z1) z1 = $(i+2) } }
  END { printf "%.1f %.1f %.1f\n", (x0 + x1) / 2, (y0 + y1) / 2, z1 + 12 }' ${base}buildings.txt ${base}terrain.txt)
x0=$(awk -v c="$cx" 'BEGIN { print c - 500 }'); x1=$(awk -v c="$cx" 'BEGIN { print c + 500 }')
y0=$(awk -v c="$cy" 'BEGIN { print c - 500 }'); y1=$(awk -v c="$cy" 'BEGIN { print c + 500 }')

cat > map.toml <<TOML
frequency = 2.4e9
tx_position = [$cx, $cy, $top]
rays = $rays
max_reflections = 3
max_diffractions = 1
map_grid = [$x0, $y0, $x1, $y1, 5.0]
map_height_above_ground = 1.5
precision_db = $precision
time_budget = $budget
TOML

# The reference program: 1,000,000 rays, a 100 x 100 receiver grid over the map's square
"$build/launcher_bench" "${base}buildings.txt" "${base}terrain.txt" "${base}buildings_edges.txt" \
  "${base}terrain_edges.txt" rays/ "2 $x0 $y0 $x1 $y1 2.8 10.1 10.1" none "" "" "" "" "" "$cx" "$cy" "$top" \
  1000000 20 1 1 1 0.125 0 0 0 0 0.5 0 1000000 > launcher.txt
figure() { awk -v k="$1:" '$1 == k { print $2 }' "$2"; }

# The map
/usr/bin/time -v "$build/channel" map --scene tmp/$id --config map.toml -o map.h5 2> map.err
line=$(grep '^channel: map of' map.err)
peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' map.err)
read -r launched segments trace whole < <(echo "$line" |
  sed -E 's/.*; ([0-9]+) rays in [0-9]+ rounds \(([0-9]+) segments\).*trace ([0-9.]+) s, whole ([0-9.]+) s/\1 \2 \3 \4/')
share=$(echo "$line" | sed -E 's/.* ([0-9.]+) % of the cells with energy within.*/\1/')
rounds=$(echo "$line" | sed -E 's/.* rays in ([0-9]+) rounds.*/\1/')
cells=$(echo "$line" | sed -E 's/.*map of ([0-9]+) cells, ([0-9]+) with energy.*/\1 \2/')

lrays=$(figure rays launcher.txt); lprop=$(figure propagation_s launcher.txt)
echo "Scene: turned city, $(wc -l < ${base}buildings.txt) building and $(wc -l < ${base}terrain.txt) terrain polygons, $(wc -l < ${base}buildings_edges.txt) edges; transmitter ($cx, $cy, $top); $(nproc) cores."
echo
echo "| run | launched rays | rounds | segments (closest-hit queries) | trace s | whole s | launched rays/s | segments/s | cells (with energy) | share within ${precision} dB | peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
awk -v l="$launched" -v r="$rounds" -v s="$segments" -v t="$trace" -v w="$whole" -v c="$cells" -v sh="$share" -v p="$peak" \
  'BEGIN { split(c, cc, " "); printf "| channel map | %d | %d | %d | %.1f | %.1f | %.0f | %.0f | %d (%d) | %s %% | %s |\n", l, r, s, t, w, l / t, s / t, cc[1], cc[2], sh, p }'
awk -v n=1000000 -v q="$(figure closest_hit_queries launcher.txt)" -v rr="$lrays" -v t="$lprop" -v w="$(figure total_s launcher.txt)" \
  -v p="$(figure peak_memory_kib launcher.txt)" \
  'BEGIN { printf "| launcher (indexed) | %d | 1 | %d | %.1f | %.1f | %.0f | %.0f | - | - | %.0f |\n", n, q, t, w, n / t, q / t, p / 1024 }'
grep warning map.err || true
