#!/usr/bin/env bash
# The SSH benchmark: our forward and login against OpenSSH's ssh, on the same
# sshd in network namespaces, first on the direct link, then with 25 ms added
# each way. Needs root and a build (bash scripts/build.sh).
#   bash bench/ssh/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
export QV_TEST_SERVER=$root/build/tests/test-server QV_SOURCE_BYTES=$((256 * 1024 * 1024))
"$root/tests/support/isolated.sh" --sshd -- "$root/build/bench/ssh/qv-bench-ssh" "$rounds"
QV_SOURCE_BYTES=$((64 * 1024 * 1024)) "$root/tests/support/isolated.sh" -- \
  "$root/tests/support/sshd_env.sh" --delay-ms 25 -- "$root/build/bench/ssh/qv-bench-ssh" 3 delayed
