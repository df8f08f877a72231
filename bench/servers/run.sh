#!/usr/bin/env bash
# Server windows on the simulated server, with a keyring and an X display. Needs root and a build.
#   bash bench/servers/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/tests/support/isolated.sh" --bed --keyring --x11 -- "$root/build/bench/servers/qv-bench-server-window" "${1:-15}"
