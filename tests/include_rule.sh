#!/bin/bash
# The include rule of the source layout (README, "Source layout"): the units of src/launcher/
# include nothing from run/ or accel/, accel/ includes nothing from run/; only the programs
# main.cpp and main_paths.cpp see everything. Prints every include that breaks it; status 1 then.
src="$1/src/launcher"
status=0
for f in "$src"/*.h "$src"/*.inl "$src"/*.cpp; do
  case "$(basename "$f")" in main.cpp | main_paths.cpp) continue ;; esac
  grep -Hn '^#include "launcher/\(run\|accel\)/' "$f" && status=1
done
grep -Hn '^#include "launcher/run/' "$src"/accel/* && status=1
exit $status
