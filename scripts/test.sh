#!/usr/bin/env bash
# Installs what is missing, builds, and runs all tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build ${LAUNCHER_CMAKE_ARGS:-}
cd "$root/build" && ctest --output-on-failure -j "$(nproc)"
