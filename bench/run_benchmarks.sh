#!/usr/bin/env bash
# Benchmarks on three kinds of scene, each at about 2,000, 20,000 and 100,000 polygons, with their
# edge files: the generated city (sides along the axes, flat ground); the same kind of city turned
# by 23.7 degrees on rolling ground (no side along an axis, every ground tile sloped); and a city
# of footprints of any orientation written as GeoJSON (bench/footprints_geojson.py) and imported
# through tools/import_scene with a ground of tiles. On each it runs launcher_bench: the indexed
# run on one thread and on all cores, and the plain reference; and embree_compare, when built.
# Every run: 10,000 rays, 20 generations, DIFFRACTION_THRESHOLD 1, capture distance 1, a 100 x 100
# receiver grid 1.5 above the highest ground, the transmitter 10 above it at the free point (3 or
# more from every wall, outside every roof) nearest to the centre along the axes. The plain
# reference runs these settings up to 25,000 polygons; on the biggest cities it would take hours,
# so there it runs with fewer rays and receivers (PLAIN_RAYS, PLAIN_GRID), and the indexed run is
# repeated with those settings beside it. Prints Markdown tables; the raw figures of every run
# stay in the work folder.
#
#   bench/run_benchmarks.sh [BUILD_DIR]      (default: build)
#
# Environment: SCENES (default "flat turned footprints"), SIZES (default "2000 20000 100000"),
# RAYS (10000), GRID (100), PLAIN_RAYS (1000), PLAIN_GRID (20), PLAIN_FULL_UP_TO (polygons up to
# which plain runs the full settings, 25000), EMBREE_REPEATS (runs of each closest-hit comparison,
# each side's best taken, 10), WORK (work folder, default a new temporary folder).
# The heavy-run section (output_speed, heavy_threads and heavy_memory below) has settings of its
# own; ONLY=output runs it alone, ONLY=users its runs on the turned and footprints cities alone,
# ONLY=memory its memory table alone (the heavy run on the city of about 100,000 polygons,
# HEAVY_MEMORY_SIZE), OUTPUT=0 leaves it out.
# ONLY=shared runs the shared-machine section alone (shared_machine below: the medium and heavy
# runs beside busy processes and beside a second run).
# Every mode writes its tables into bench/results/DATE-COMMIT-MODE.md (MODE: the ONLY value, or
# "full"), headed by the date, the commit and the machine, as well as to standard output.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
scenes=${SCENES:-"flat turned footprints"}
sizes=${SIZES:-"2000 20000 100000"}
rays=${RAYS:-10000}
grid=${GRID:-100}
plain_rays=${PLAIN_RAYS:-1000}
plain_grid=${PLAIN_GRID:-20}
plain_full_up_to=${PLAIN_FULL_UP_TO:-25000}
embree_repeats=${EMBREE_REPEATS:-10}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
cores=$(nproc)

for tool in generate_scene launcher_bench; do
  [[ -x "$build/$tool" ]] || { echo "missing $build/$tool: build the project first" >&2; exit 1; }
done

# The results file, headed by what was measured where
mkdir -p "$root/bench/results"
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit="$commit+changes"
results_file="$root/bench/results/$(date -u +%Y-%m-%d)-$commit-${ONLY:-full}.md"
exec > >(tee "$results_file")
echo "# Benchmarks: ${ONLY:-full}"
echo
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit: $commit; build: $build."
echo "Machine: $cores CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(uname -sr),"
echo "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) of memory; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Settings: SCENES=\"$scenes\" SIZES=\"$sizes\" RAYS=$rays GRID=$grid HEAVY_RAYS=${HEAVY_RAYS:-1000000} OUTPUT=${OUTPUT:-1}."
echo "Tables from bench/run_benchmarks.sh; the raw figures stay in $work."
echo

# figure NAME FILE: the value of "NAME: value" in a benchmark output
figure() { awk -v k="$1:" '$1 == k { print $2 }' "$2"; }

# bounds FILE...: "minx miny maxx maxy" of the vertices in polygon files
bounds() {
  awk '{ for (i = 1; i + 2 <= NF; i += 3) {
           if (!n++ || $i < x0) x0 = $i; if (n == 1 || $i > x1) x1 = $i;
           if (n == 1 || $(i+1) < y0) y0 = $(i+1); if (n == 1 || $(i+1) > y1) y1 = $(i+1) } }
       END { printf "%.4f %.4f %.4f %.4f\n", x0, y0, x1, y1 }' "$@"
}

# street CX CY FILE: the point nearest to (CX, CY), along the four axis directions in steps of
# half a metre up to 300, that lies 3 or more from every side of a building polygon in FILE and
# outside every roof (a polygon of one height)
street() {
  awk -v cx="$1" -v cy="$2" '
    { x0 = y0 = 1e300; x1 = y1 = -1e300; flat = 1
      for (i = 1; i + 2 <= NF; i += 3) {
        if ($(i+2) != $3) flat = 0
        if ($i < x0) x0 = $i; if ($i > x1) x1 = $i
        if ($(i+1) < y0) y0 = $(i+1); if ($(i+1) > y1) y1 = $(i+1) }
      if (x1 < cx - 310 || x0 > cx + 310 || y1 < cy - 310 || y0 > cy + 310) next
      n++; bx0[n] = x0 - 3; bx1[n] = x1 + 3; by0[n] = y0 - 3; by1[n] = y1 + 3; roof[n] = flat; nv[n] = 0
      for (i = 1; i + 2 <= NF; i += 3) { nv[n]++; px[n, nv[n]] = $i; py[n, nv[n]] = $(i+1) } }
    function near(x, y, ax, ay, bx, by,   dx, dy, t, ex, ey) {
      dx = bx - ax; dy = by - ay; t = dx * dx + dy * dy
      t = t > 0 ? ((x - ax) * dx + (y - ay) * dy) / t : 0
      if (t < 0) t = 0; if (t > 1) t = 1
      ex = ax + t * dx - x; ey = ay + t * dy - y
      return ex * ex + ey * ey < 9 }
    function free(x, y,   k, v, inside) {
      for (k = 1; k <= n; k++) {
        if (x < bx0[k] || x > bx1[k] || y < by0[k] || y > by1[k]) continue
        inside = 0
        for (v = 2; v <= nv[k]; v++) {
          if (near(x, y, px[k, v-1], py[k, v-1], px[k, v], py[k, v])) return 0
          if (roof[k] && (py[k, v-1] > y) != (py[k, v] > y) &&
              x < px[k, v-1] + (y - py[k, v-1]) * (px[k, v] - px[k, v-1]) / (py[k, v] - py[k, v-1])) inside = !inside }
        if (inside) return 0 }
      return 1 }
    END {
      for (d = 0; d <= 300; d += 0.5) {
        if (free(cx + d, cy)) { print cx + d, cy; exit } if (free(cx - d, cy)) { print cx - d, cy; exit }
        if (free(cx, cy + d)) { print cx, cy + d; exit } if (free(cx, cy - d)) { print cx, cy - d; exit } }
      print cx, cy }' "$3"
}

# ground FILE: the highest vertex of a terrain file (0 without any)
ground() { awk 'BEGIN { z = 0 } { for (i = 3; i <= NF; i += 3) if ($i > z) z = $i } END { print z }' "$1"; }

# site DIR ID: "cx cy tz rz x0 y0 x1 y1", the transmitter, the receiver height and the city's bounds
site() {
  local dir=$1 id=$2 x0 y0 x1 y1 cx cy g
  read -r x0 y0 x1 y1 < <(bounds "$dir/tmp/$id/buildings.txt" "$dir/tmp/$id/terrain.txt")
  read -r cx cy < <(street "$(awk -v a="$x0" -v b="$x1" 'BEGIN { printf "%.4f", (a + b) / 2 }')" \
    "$(awk -v a="$y0" -v b="$y1" 'BEGIN { printf "%.4f", (a + b) / 2 }')" "$dir/tmp/$id/buildings.txt")
  g=$(ground "$dir/tmp/$id/terrain.txt")
  echo "$cx $cy $(awk -v g="$g" 'BEGIN { printf "%.4f %.4f", g + 10, g + 1.5 }') $x0 $y0 $x1 $y1"
}

# run CITY_DIR ID RAYS GRID OUT [bench options]: one benchmark run in the city's folder
run() {
  local dir=$1 id=$2 n=$3 g=$4 out=$5
  shift 5
  local cx cy tz rz x0 y0 x1 y1 sx sy
  read -r cx cy tz rz x0 y0 x1 y1 < <(site "$dir" "$id")
  sx=$(awk -v a="$x0" -v b="$x1" -v g="$g" 'BEGIN { printf "%.6f", (b - a) / (g - 1) }')
  sy=$(awk -v a="$y0" -v b="$y1" -v g="$g" 'BEGIN { printf "%.6f", (b - a) / (g - 1) }')
  # The upper bounds half a step beyond the last point, so that rounding keeps g points per row
  x1=$(awk -v a="$x1" -v s="$sx" 'BEGIN { printf "%.6f", a + s / 2 }')
  y1=$(awk -v a="$y1" -v s="$sy" 'BEGIN { printf "%.6f", a + s / 2 }')
  local base="tmp/$id/"
  mkdir -p "$dir/rays" "$dir/tmp/$id/coverage"
  rm -f "$dir/tmp/$id/coverage/"*.txt
  (cd "$dir" && "$build/launcher_bench" "$@" \
    "${base}buildings.txt" "${base}terrain.txt" "${base}buildings_edges.txt" "${base}terrain_edges.txt" rays/ \
    "2 $x0 $y0 $x1 $y1 $rz $sx $sy" none "" "" "" "" "" "$cx" "$cy" "$tz" \
    "$n" 20 1 1 1 0.125 0 0 0 0 0.5 0 1000000) > "$out"
  cp "$dir/tmp/$id/coverage/"*.txt "$out.coverage"
}

# make SCENE SIZE DIR ID: the scene's run folder DIR/tmp/ID/
make() {
  local scene=$1 size=$2 dir=$3 id=$4
  [[ -f "$dir/tmp/$id/buildings_edges.txt" ]] && return
  case $scene in
    flat) "$build/generate_scene" --polygons "$size" --seed 1 "$dir" --run-id "$id" > /dev/null ;;
    turned) "$build/generate_scene" --polygons "$size" --seed 1 --turn 23.7 --slope 0.03 "$dir" --run-id "$id" > /dev/null ;;
    footprints)
      mkdir -p "$dir"
      /usr/bin/python3 "$root/bench/footprints_geojson.py" --polygons "$size" --seed 1 "$dir/footprints.geojson"
      /usr/bin/python3 "$root/tools/import_scene" "$dir/footprints.geojson" "$dir" --run-id "$id" --crs local --ground \
        --launcher-dir "$build" > /dev/null ;;
    *) echo "unknown scene $scene" >&2; exit 1 ;;
  esac
}

row() {  # row SCENE POLYGONS SETTINGS OUT
  local f=$4
  printf "| %s | %s | %s | %s | %s | %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %s | %.0f |\n" \
    "$1" "$2" "$3" "$(figure mode "$f")" "$(figure threads "$f")" "$(figure rays "$f")" "$(figure receivers "$f")" \
    "$(figure scene_s "$f")" "$(figure propagation_s "$f")" "$(figure reception_s "$f")" \
    "$(figure output_s "$f")" "$(figure total_s "$f")" "$(figure closest_hit_queries_per_s "$f")" \
    "$(figure rays_per_s "$f")" "$(awk -v k="$(figure peak_memory_kib "$f")" 'BEGIN { print k / 1024 }')"
}

ratio() { awk -v a="$(figure "$1" "$2")" -v b="$(figure "$1" "$3")" 'BEGIN { printf "%.1f", a / b }'; }

same() { cmp -s "$1.coverage" "$2.coverage" && echo yes || echo NO; }

# ---- Output speed -------------------------------------------------------------------------------
# The heavy run with its ray dump: the city of about 20,000 polygons, 1,000,000 rays (HEAVY_RAYS),
# 20 generations, DIFFRACTION_THRESHOLD 1, SCATTERING_PART 0.2, capture distance 2, a 5 m grid at
# 1.5 over the city, on one thread and on all cores. The dump is written once in the run and
# DUMP_REPEATS (4) times more; beside its fastest write, the fastest of three copies of the file
# on the same disk, by cp and by cat. Prints a Markdown table.

# seconds CMD...: the wall time of a command
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

# best3 CMD...: the fastest of three runs of a command
best3() {
  local best="" t
  for _ in 1 2 3; do
    t=$(seconds "$@")
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

# heavy_in DIR ID THREADS REPEATS OUT CX CY TZ RZ X0 Y0 X1 Y1: the heavy run in the run folder
# DIR/tmp/ID/, the transmitter at (CX, CY, TZ), the 5 m grid at RZ over X0 Y0 X1 Y1, with the ray dump
# written REPEATS times more; the figures go to OUT, the dump stays in DIR/rays/.
heavy_in() {
  local dir=$1 id=$2 threads=$3 repeats=$4 out=$5 cx=$6 cy=$7 tz=$8 rz=$9 x0=${10} y0=${11} x1=${12} y1=${13}
  local n=${HEAVY_RAYS:-1000000} base="tmp/$id/"
  echo "heavy run, $id, on $threads thread(s): $n rays with the ray dump" >&2
  mkdir -p "$dir/rays"
  rm -f "$dir/rays/"*
  (cd "$dir" && "$build/launcher_bench" --threads "$threads" --dump-repeats "$repeats" \
    "${base}buildings.txt" "${base}terrain.txt" "${base}buildings_edges.txt" "${base}terrain_edges.txt" rays/ \
    "2 $x0 $y0 $x1 $y1 $rz 5 5" none "" "" "" "" "" "$cx" "$cy" "$tz" \
    "$n" 20 2 1 1 0.125 0 0 1 0 0.5 0.2 1000000) > "$out"
}

# heavy_run SIZE THREADS REPEATS OUT: the heavy run on the generated city of about SIZE polygons
# (made in the work folder when missing), the transmitter 10 above the street nearest the centre.
heavy_run() {
  local size=$1 threads=$2 repeats=$3 out=$4
  local id="city$size"
  local dir="$work/$id"
  [[ -f "$dir/tmp/$id/buildings_edges.txt" ]] ||
    "$build/generate_scene" --polygons "$size" --seed 1 "$dir" --run-id "$id" > /dev/null
  local x0 y0 x1 y1 cx cy
  read -r x0 y0 x1 y1 < <(bounds "$dir/tmp/$id/buildings.txt" "$dir/tmp/$id/terrain.txt")
  read -r cx cy < <(street "$(awk -v a="$x0" -v b="$x1" 'BEGIN { printf "%.4f", (a + b) / 2 }')" \
    "$(awk -v a="$y0" -v b="$y1" 'BEGIN { printf "%.4f", (a + b) / 2 }')" "$dir/tmp/$id/buildings.txt")
  heavy_in "$dir" "$id" "$threads" "$repeats" "$out" "$cx" "$cy" 10 1.5 "$x0" "$y0" "$x1" "$y1"
}

output_speed() {
  local n=${HEAVY_RAYS:-1000000} repeats=${DUMP_REPEATS:-4} rows=()
  local dir="$work/city20000"
  for threads in 1 "$cores"; do
    local out="$work/heavy.$threads"
    heavy_run 20000 "$threads" "$repeats" "$out"
    local dump copy cp_s cat_s
    dump=$(ls "$dir/rays/"*.txt)
    copy="$dir/rays/copy"
    cp_s=$(best3 cp "$dump" "$copy")
    cat_s=$(best3 sh -c 'cat "$1" > "$2"' sh "$dump" "$copy")
    rm -f "$copy"
    local f=$out mb
    mb=$(awk -v b="$(figure ray_dump_bytes "$f")" 'BEGIN { printf "%.1f", b / 1e6 }')
    rows+=("$(printf "| %s | %s | %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.0f | %.3f | %.3f | %.1f |" \
      "$(figure polygons "$f")" "$threads" "$(figure rays "$f")" "$(figure receivers "$f")" \
      "$(figure propagation_s "$f")" "$(figure reception_s "$f")" "$(figure coverage_write_s "$f")" \
      "$mb" "$(figure ray_dump_best_s "$f")" "$(figure ray_dump_best_mb_per_s "$f")" "$cp_s" "$cat_s" \
      "$(awk -v a="$(figure ray_dump_best_s "$f")" -v b="$cp_s" 'BEGIN { print a / b }')")")
  done
  echo
  echo "Output of the heavy run ($n rays, 20 generations, DIFFRACTION_THRESHOLD 1, SCATTERING_PART 0.2, capture distance 2, 5 m grid, ray dump on); the dump's fastest of $((repeats + 1)) writes beside the fastest of three copies of it:"
  echo
  echo "| polygons | threads | rays | receivers | propagation s | reception s | coverage file s | ray dump MB | ray dump s | ray dump MB/s | cp s | cat s | ray dump / cp |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf "%s\n" "${rows[@]}"
}

# ---- The heavy run on all cores and memory --------------------------------------------------------
# From the two heavy runs of output_speed: the propagation and the reception on all cores against
# one thread (the aim: 0.7 x cores each), the work done in ray order per ray traced (the turns:
# draws, clock readings and messages on the calling thread; the appends of the successors, beside
# them on another thread), and the peak memory beside the ray list and the scene as held (the
# storage their lists own). The memory table gives the same for the cities' indexed runs, with the
# peak at the end of the scene reading.

# mib KIB: KiB as MiB
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# held FILE: the ray list and the scene as held, in KiB
held() { awk -v r="$(figure ray_list_held_kib "$1")" -v s="$(figure scene_held_kib "$1")" 'BEGIN { print r + s }'; }

heavy_threads() {
  local one="$work/heavy.1" all="$work/heavy.$cores" rows=() f
  for f in "$one" "$all"; do
    rows+=("$(printf "| %s | %.3f | %.3f | %s | %s | %s | %s | %s | %s | %.2f |" \
      "$(figure threads "$f")" "$(figure propagation_s "$f")" "$(figure reception_s "$f")" \
      "$(ratio propagation_s "$one" "$f")" "$(ratio reception_s "$one" "$f")" \
      "$(figure ordered_ns_per_ray "$f")" "$(figure append_ns_per_ray "$f")" \
      "$(mib "$(figure peak_memory_kib "$f")")" "$(mib "$(held "$f")")" \
      "$(awk -v p="$(figure peak_memory_kib "$f")" -v h="$(held "$f")" 'BEGIN { print p / h }')")")
  done
  echo
  echo "The heavy run on one thread and on all cores (the aim for both phases: $(awk -v c="$cores" 'BEGIN { printf "%.1f", 0.7 * c }') times one thread):"
  echo
  echo "| threads | propagation s | reception s | propagation, 1 thread / this | reception, 1 thread / this | in ray order ns/ray | appends ns/ray | peak MiB | ray list + scene held MiB | peak / held |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  printf "%s\n" "${rows[@]}"
}

# The heavy run on users' kinds of scene: the turned city on rolling ground and the imported
# footprints, of about 20,000 polygons (made as for the cities' table), the transmitter and the grid
# placed as there (10 and 1.5 above the highest ground), on one thread and on all cores.
heavy_users() {
  local rows=() scene id dir threads f one
  for scene in turned footprints; do
    id="${scene}20000"
    dir="$work/$id"
    make "$scene" 20000 "$dir" "$id"
    local cx cy tz rz x0 y0 x1 y1
    read -r cx cy tz rz x0 y0 x1 y1 < <(site "$dir" "$id")
    one="$work/heavy_$id.1"
    for threads in 1 "$cores"; do
      f="$work/heavy_$id.$threads"
      heavy_in "$dir" "$id" "$threads" 0 "$f" "$cx" "$cy" "$tz" "$rz" "$x0" "$y0" "$x1" "$y1"
      rows+=("$(printf "| %s | %s | %s | %s | %s | %.3f | %.3f | %s | %s | %.3f | %.2f |" "$scene" \
        "$(figure polygons "$f")" "$threads" "$(figure rays "$f")" "$(figure receivers "$f")" \
        "$(figure propagation_s "$f")" "$(figure reception_s "$f")" "$(ratio propagation_s "$one" "$f")" \
        "$(ratio reception_s "$one" "$f")" "$(figure ray_dump_s "$f")" \
        "$(awk -v p="$(figure peak_memory_kib "$f")" -v h="$(held "$f")" 'BEGIN { print p / h }')")")
    done
  done
  echo
  echo "The heavy run on the turned and the footprints cities:"
  echo
  echo "| scene | polygons | threads | rays | receivers | propagation s | reception s | propagation, 1 thread / this | reception, 1 thread / this | ray dump s | peak / held |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  printf "%s\n" "${rows[@]}"
}

# The heavy run's memory on the city of about 100,000 polygons (HEAVY_MEMORY_SIZE), on one thread
# and on all cores: the peak at the end of the scene reading, of the propagation and of the run,
# beside the ray list and the scene as held.
heavy_memory() {
  local size=${HEAVY_MEMORY_SIZE:-100000} rows=() threads f
  for threads in 1 "$cores"; do
    f="$work/heavy_memory.$threads"
    heavy_run "$size" "$threads" 0 "$f"
    rows+=("$(printf "| %s | %s | %s | %s | %s | %s | %s | %s | %.2f |" "$(figure polygons "$f")" "$threads" \
      "$(figure rays "$f")" "$(figure receivers "$f")" "$(mib "$(figure peak_after_scene_kib "$f")")" \
      "$(mib "$(figure peak_after_propagation_kib "$f")")" "$(mib "$(figure peak_memory_kib "$f")")" \
      "$(mib "$(held "$f")")" "$(awk -v p="$(figure peak_memory_kib "$f")" -v h="$(held "$f")" 'BEGIN { print p / h }')")")
  done
  echo
  echo "Memory of the heavy run on $(figure polygons "$f") polygons (the aim: a peak of at most 1.3 times the ray list and the scene as held):"
  echo
  echo "| polygons | threads | rays | receivers | peak after the scene MiB | peak after the propagation MiB | peak MiB | ray list + scene held MiB | peak / held |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf "%s\n" "${rows[@]}"
}

memory_table() {
  local rows=() f
  for f in "$work"/city*.fast1 "$work"/city*.fastN; do
    [[ -f $f ]] || continue
    rows+=("$(printf "| %s | %s | %s | %s | %s | %s | %.2f |" "$(figure polygons "$f")" "$(figure threads "$f")" \
      "$(figure rays "$f")" "$(mib "$(figure peak_after_scene_kib "$f")")" "$(mib "$(figure peak_memory_kib "$f")")" \
      "$(mib "$(held "$f")")" "$(awk -v p="$(figure peak_memory_kib "$f")" -v h="$(held "$f")" 'BEGIN { print p / h }')")")
  done
  ((${#rows[@]})) || return 0
  echo
  echo "Memory of the indexed runs (the aim: a peak of at most 1.3 times the ray list and the scene as held):"
  echo
  echo "| polygons | threads | rays | peak after the scene MiB | peak MiB | ray list + scene held MiB | peak / held |"
  echo "|---|---|---|---|---|---|---|"
  printf "%s\n" "${rows[@]}"
}

# ---- The shared machine -------------------------------------------------------------------------
# The medium run (the city of about 4,000 polygons, RAYS rays, 20 generations, diffraction 1, a
# 146 x 146 receiver grid) and the heavy run (the city of about 20,000 polygons, HEAVY_RAYS rays,
# as in output_speed without the dump's repeats) on each of SCENES, beside 0, 4 and half-the-CPUs
# busy processes (unpinned shell loops, as other jobs of a cluster node): on one thread, with the
# default thread count (no OMP_NUM_THREADS) and on each of the thread counts SHARED_THREADS; the
# best of those beside the one thread and the default. A medium run is timed as the best of
# SHARED_REPEATS (3) runs, a heavy run once. Then two heavy runs with the default settings started
# together, against the two one after the other. The load average before each block says what
# else the machine was doing.

busy_pids=()
busy_start() {
  local k
  for ((k = 0; k < $1; k++)); do
    (while :; do :; done) &
    busy_pids+=($!)
  done
}
busy_stop() {
  local p
  for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${busy_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  busy_pids=()
}
trap busy_stop EXIT

# best_of N FIGURE OUT CMD...: runs CMD N times (its figures to OUT.k), copies the run with the
# least FIGURE to OUT
best_of() {
  local n=$1 key=$2 out=$3 k best="" bestk=1 v
  shift 3
  for ((k = 1; k <= n; k++)); do
    "$@" "$out.$k"
    v=$(figure "$key" "$out.$k")
    if [[ -z $best ]] || awk -v a="$v" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$v bestk=$k; fi
  done
  cp "$out.$bestk" "$out"
  cp "$out.$bestk.coverage" "$out.coverage" 2>/dev/null || true
}

# medium_run SCENE THREADS OUT: THREADS "default" runs without --threads
medium_run() {
  local scene=$1 threads=$2 out=$3 id="${1}4000" opts=()
  [[ $threads == default ]] || opts=(--threads "$threads")
  run "$work/$id" "$id" "$rays" 146 "$out" "${opts[@]}"
}

# heavy_scene_run SCENE THREADS OUT
heavy_scene_run() {
  local scene=$1 threads=$2 out=$3 id="${1}20000" opts=()
  local cx cy tz rz x0 y0 x1 y1
  read -r cx cy tz rz x0 y0 x1 y1 < <(site "$work/$id" "$id")
  local n=${HEAVY_RAYS:-1000000} base="tmp/$id/" dir="$work/$id"
  [[ $threads == default ]] || opts=(--threads "$threads")
  mkdir -p "$dir/rays" "$dir/tmp/$id/coverage"
  (cd "$dir" && "$build/launcher_bench" "${opts[@]}" \
    "${base}buildings.txt" "${base}terrain.txt" "${base}buildings_edges.txt" "${base}terrain_edges.txt" rays/ \
    "2 $x0 $y0 $x1 $y1 $rz 5 5" none "" "" "" "" "" "$cx" "$cy" "$tz" \
    "$n" 20 2 1 1 0.125 0 0 0 0 0.5 0.2 1000000) > "$out"
}

shared_machine() {
  local loads="0 4 $((cores / 2))" threads_list=${SHARED_THREADS:-"2 4 8 $cores"} repeats=${SHARED_REPEATS:-3}
  local rows=() pairs=() scene load t f one def best bestt v key kind
  for scene in $scenes; do
    make "$scene" 4000 "$work/${scene}4000" "${scene}4000"
    make "$scene" 20000 "$work/${scene}20000" "${scene}20000"
  done
  for load in $loads; do
    local la
    la=$(cut -d' ' -f1 /proc/loadavg)
    busy_start "$load"
    for scene in $scenes; do
      for kind in medium heavy; do
        echo "shared machine: $load busy, $scene, $kind run" >&2
        f="$work/shared.$kind.$scene.$load"
        if [[ $kind == medium ]]; then
          key=total_s
          best_of "$repeats" total_s "$f.1" medium_run "$scene" 1
          best_of "$repeats" total_s "$f.default" medium_run "$scene" default
          for t in $threads_list; do best_of "$repeats" total_s "$f.$t" medium_run "$scene" "$t"; done
        else
          key=propagation_s
          heavy_scene_run "$scene" 1 "$f.1"
          heavy_scene_run "$scene" default "$f.default"
          for t in $threads_list; do heavy_scene_run "$scene" "$t" "$f.$t"; done
        fi
        one=$(figure "$key" "$f.1")
        def=$(figure "$key" "$f.default")
        best=$one bestt=1
        for t in default $threads_list; do
          v=$(figure "$key" "$f.$t")
          if awk -v a="$v" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$v bestt=$t; fi
        done
        rows+=("$(printf "| %s | %s | %s | %s | %s | %.3f | %.3f | %s | %.2f | %s | %.3f | %.2f | %.3f | %.3f |" \
          "$scene" "$(figure polygons "$f.1")" "$kind" "$([[ $kind == medium ]] && echo "whole run" || echo propagation)" \
          "$load ($la)" "$one" "$def" "$(figure threads "$f.default")" "$(awk -v a="$one" -v b="$def" 'BEGIN { print a / b }')" "$bestt" "$best" \
          "$(awk -v a="$one" -v b="$best" 'BEGIN { print a / b }')" "$(figure total_s "$f.1")" "$(figure total_s "$f.default")")")
      done
    done
    busy_stop
  done
  # Two heavy runs together against one after the other, default settings
  for scene in $scenes; do
    echo "shared machine: two heavy runs on $scene" >&2
    local t0 t1 seq tog
    t0=$(date +%s.%N)
    heavy_scene_run "$scene" default "$work/pair.$scene.a"
    heavy_scene_run "$scene" default "$work/pair.$scene.b"
    t1=$(date +%s.%N)
    seq=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    t0=$(date +%s.%N)
    heavy_scene_run "$scene" default "$work/pair.$scene.c" &
    local first=$!
    heavy_scene_run "$scene" default "$work/pair.$scene.d"
    wait "$first"
    t1=$(date +%s.%N)
    tog=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    pairs+=("$(printf "| %s | %s | %.2f | %.2f | %.2f | %.3f / %.3f | %.3f / %.3f |" "$scene" \
      "$(figure polygons "$work/pair.$scene.a")" "$seq" "$tog" "$(awk -v a="$tog" -v b="$seq" 'BEGIN { print a / b }')" \
      "$(figure propagation_s "$work/pair.$scene.a")" "$(figure propagation_s "$work/pair.$scene.b")" \
      "$(figure propagation_s "$work/pair.$scene.c")" "$(figure propagation_s "$work/pair.$scene.d")")")
  done
  echo
  echo "Runs beside busy processes (the medium run: ${rays} rays, 20 generations, 146 x 146 receivers, timed whole, best of $repeats; the heavy run: ${HEAVY_RAYS:-1000000} rays, its propagation, once). Thread counts tried beside the default: 1 $threads_list; default threads: the count the default chose from the load at the run's start. Busy: the busy processes started beside the runs (in brackets the one-minute load average just before they started: the machine's other work)."
  echo
  echo "| scene | polygons | run | figure | busy (load) | 1 thread s | default s | default threads | 1 thread / default | best threads | best s | 1 thread / best | whole run s, 1 thread | whole run s, default |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf "%s\n" "${rows[@]}"
  echo
  echo "Two heavy runs with the default settings, one after the other and started together (wall time of both):"
  echo
  echo "| scene | polygons | one after the other s | together s | together / one after the other | propagation s, one after the other | propagation s, together |"
  echo "|---|---|---|---|---|---|---|"
  printf "%s\n" "${pairs[@]}"
}

if [[ ${ONLY:-} == shared ]]; then
  shared_machine
  exit 0
fi

if [[ ${ONLY:-} == output ]]; then
  output_speed
  heavy_threads
  heavy_users
  heavy_memory
  exit 0
fi
if [[ ${ONLY:-} == users ]]; then
  heavy_users
  exit 0
fi
if [[ ${ONLY:-} == memory ]]; then
  heavy_memory
  exit 0
fi

results=()
speedups=()
embree=()
summary=()
for scene in $scenes; do
  for size in $sizes; do
    id="$scene$size"
    dir="$work/$id"
    make "$scene" "$size" "$dir" "$id"
    polygons=$(cat "$dir/tmp/$id/buildings.txt" "$dir/tmp/$id/terrain.txt" | wc -l)
    full="$rays rays, ${grid}x$grid"
    echo "$scene, $polygons polygons: indexed runs" >&2
    run "$dir" "$id" "$rays" "$grid" "$work/$id.fast1" --threads 1
    run "$dir" "$id" "$rays" "$grid" "$work/$id.fastN" --threads "$cores"
    results+=("$(row "$scene" "$polygons" "$full" "$work/$id.fast1")" "$(row "$scene" "$polygons" "$full" "$work/$id.fastN")")
    if ((polygons <= plain_full_up_to)); then
      echo "$scene, $polygons polygons: plain run" >&2
      run "$dir" "$id" "$rays" "$grid" "$work/$id.plain" --plain
      results+=("$(row "$scene" "$polygons" "$full" "$work/$id.plain")")
      fast1="$work/$id.fast1" fastN="$work/$id.fastN" settings=$full
    else
      small="$plain_rays rays, ${plain_grid}x$plain_grid"
      echo "$scene, $polygons polygons: plain run with $small" >&2
      run "$dir" "$id" "$plain_rays" "$plain_grid" "$work/$id.small1" --threads 1
      run "$dir" "$id" "$plain_rays" "$plain_grid" "$work/$id.smallN" --threads "$cores"
      run "$dir" "$id" "$plain_rays" "$plain_grid" "$work/$id.plain" --plain
      results+=("$(row "$scene" "$polygons" "$small" "$work/$id.small1")"
        "$(row "$scene" "$polygons" "$small" "$work/$id.smallN")" "$(row "$scene" "$polygons" "$small" "$work/$id.plain")")
      fast1="$work/$id.small1" fastN="$work/$id.smallN" settings=$small
    fi
    plain="$work/$id.plain"
    speedups+=("| $scene | $polygons | $settings | $(ratio total_s "$plain" "$fastN") | $(ratio total_s "$plain" "$fast1") | $(ratio propagation_s "$fast1" "$fastN") | $(ratio reception_s "$fast1" "$fastN") | $(same "$plain" "$fast1") / $(same "$plain" "$fastN") |")

    ratioEmbree="" ourRate=""
    if [[ -x "$build/embree_compare" ]]; then
      echo "$scene, $polygons polygons: closest-hit comparison" >&2
      read -r cx cy tz _ < <(site "$dir" "$id")
      out="$work/$id.embree"
      # A comparison's queries take milliseconds, which the machine's load changes by tens of
      # percent: each side's best of EMBREE_REPEATS runs
      bestOurs=0 bestEmbree=0
      for ((k = 1; k <= embree_repeats; k++)); do
        "$build/embree_compare" "$dir/tmp/$id/buildings.txt" "$dir/tmp/$id/terrain.txt" "$cx" "$cy" "$tz" "$rays" 20 \
          > "$out.$k"
        bestOurs=$(awk -v a="$bestOurs" -v b="$(figure ours_queries_per_s "$out.$k")" 'BEGIN { print (b > a) ? b : a }')
        bestEmbree=$(awk -v a="$bestEmbree" -v b="$(figure embree_queries_per_s "$out.$k")" 'BEGIN { print (b > a) ? b : a }')
      done
      cp "$out.1" "$out"
      ourRate=$(awk -v v="$bestOurs" 'BEGIN { printf "%.0f", v }')
      ratioEmbree=$(awk -v a="$bestOurs" -v b="$bestEmbree" 'BEGIN { printf "%.3f", a / b }')
      embree+=("| $scene | $polygons | $(figure triangles "$out") | $(figure ours_queries "$out") | $ourRate | $(figure embree_queries "$out") | $(awk -v v="$bestEmbree" 'BEGIN { printf "%.0f", v }') | $ratioEmbree |")
    fi
    summary+=("| $scene | $polygons | $(figure fully_tested_polygons "$fast1") | $(figure hierarchy_boxes "$fast1") | ${ourRate:-} | ${ratioEmbree:-} | $(ratio total_s "$plain" "$fast1") ($settings) | $(same "$plain" "$fast1") / $(same "$plain" "$fastN") |")
  done
done

echo "Measured $(date -u +%Y-%m-%d) on $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))."
echo
echo "| scene | polygons | tested in full | hierarchy boxes | closest-hit queries/s, 1 thread | ours / Embree | whole run, plain / indexed on 1 thread | same coverage (1 / all) |"
echo "|---|---|---|---|---|---|---|---|"
printf "%s\n" "${summary[@]}"
echo
echo "| scene | polygons | settings | mode | threads | rays | receivers | scene s | propagation s | reception s | output s | total s | closest-hit queries/s | rays/s | peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf "%s\n" "${results[@]}"
echo
echo "| scene | polygons | settings | whole run, plain / indexed on all cores | plain / indexed on 1 thread | propagation, 1 thread / all cores | reception, 1 thread / all cores | same coverage (1 / all) |"
echo "|---|---|---|---|---|---|---|---|"
printf "%s\n" "${speedups[@]}"
if ((${#embree[@]})); then
  echo
  echo "Closest-hit queries on one thread, the same fan and specular chains ($rays rays, 20 generations):"
  echo
  echo "| scene | polygons | triangles | our queries | our queries/s | Embree queries | Embree queries/s | ours / Embree |"
  echo "|---|---|---|---|---|---|---|---|"
  printf "%s\n" "${embree[@]}"
fi
memory_table
if [[ ${OUTPUT:-1} == 0 ]]; then :; else
  output_speed
  heavy_threads
  heavy_users
  heavy_memory
fi
echo
echo "Raw figures: $work" >&2
