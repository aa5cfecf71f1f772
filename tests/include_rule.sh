#!/bin/bash
# The include rule of the source layout (docs/architecture.md): util/ (plumbing: memory, threads,
# files, logging) includes nothing of launcher/ above it; the simulator's units in src/launcher/
# include nothing but util/; accel/ and channel/ include nothing from run/; only the programs
# main.cpp, main_paths.cpp and main_channel.cpp see everything. Prints every include that breaks
# it; status 1 then.
src="$1/src/launcher"
status=0
grep -Hn '^#include "launcher/' "$src"/util/* | grep -v '"launcher/util/' && status=1
for f in "$src"/*.h "$src"/*.inl "$src"/*.cpp; do
  case "$(basename "$f")" in main.cpp | main_paths.cpp | main_channel.cpp) continue ;; esac
  grep -Hn '^#include "launcher/\(run\|accel\|channel\)/' "$f" && status=1
done
grep -Hn '^#include "launcher/run/' "$src"/accel/* && status=1
# The physical engine (channel/) uses accel/, util/ and the top-level units, not run/.
grep -Hn '^#include "launcher/run/' "$src"/channel/* && status=1
exit $status
