#!/usr/bin/env bash
# Install, check the C++ layout, build, run the sanitizer stages (scripts/sanitize.sh: the fuzz
# targets, ASan + UBSan over the unit and integration tests, TSan over the SSH tests), then the
# whole test suite; ends with ctest's summary. Any failing stage fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
bash "$root/scripts/check-format.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/sanitize.sh" fuzz asan tsan
cd "$root/build"
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
((jobs > 4)) && jobs=4
ctest --output-on-failure --timeout 600 -j "$jobs" "$@"
