#!/usr/bin/env bash
# Install, build and run the whole test suite; ends with ctest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
bash "$root/scripts/build.sh"
cd "$root/build"
jobs=$(nproc); ((jobs > 4)) && jobs=4
ctest --output-on-failure --timeout 600 -j "$jobs" "$@"
