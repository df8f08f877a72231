#!/usr/bin/env bash
# Install, check the C++ layout, build, run the fuzz targets (scripts/sanitize.sh fuzz), then the whole
# test suite; ends with ctest's summary. The ASan and TSan runs are
# `scripts/sanitize.sh asan tsan`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
bash "$root/scripts/check-format.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/sanitize.sh" fuzz
cd "$root/build"
jobs=$(nproc); ((jobs > 4)) && jobs=4
ctest --output-on-failure --timeout 600 -j "$jobs" "$@"
