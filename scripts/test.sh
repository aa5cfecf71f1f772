#!/usr/bin/env bash
# Installs what is missing (every package of scripts/packages.txt), builds with the tests, and runs
# all tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" all
bash "$root/scripts/build.sh" build -DLAUNCHER_TESTS=ON ${LAUNCHER_CMAKE_ARGS:-}
cd "$root/build" && ctest --output-on-failure -j "$(nproc)"
