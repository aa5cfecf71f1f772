#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang's libFuzzer with the address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs each for SECONDS (default 60) from its corpus
# fuzz/corpus/NAME/, which stays as it is: new inputs go to build-fuzz/corpus/NAME/. A finding
# fails the script; the input that shows it is written to build-fuzz/findings/ and printed in
# base64, with the command that reproduces it.
# Usage: fuzz.sh [SECONDS [NAME...]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
names=("$@")
((${#names[@]})) || names=(scene_file type_string receiver_files command_line edge_extraction whole_run paths_file)
build="$root/build-fuzz"

# Warnings are the GCC builds' gate (LAUNCHER_WERROR there); this build is for findings.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_FUZZ=ON \
  -DLAUNCHER_TESTS=OFF -DLAUNCHER_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${names[@]/%/_fuzz}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
for name in "${names[@]}"; do
  mkdir -p "$build/corpus/$name" "$build/findings"
  log="$build/$name.log"
  rm -f "$build/findings/$name-"*
  if "$build/${name}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1), no finding"
  else
    failed=1
    echo "fuzz $name: FINDING"
    tail -n 60 "$log"
    for input in "$build/findings/$name-"*; do
      [[ -e "$input" ]] || continue
      echo "reproducer $input (base64):"
      base64 -w 0 "$input"
      echo
      echo "reproduce (once scripts/fuzz.sh has built it): build-fuzz/${name}_fuzz $input"
    done
  fi
done
exit "$failed"
