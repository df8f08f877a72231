#!/usr/bin/env bash
# The agent upload against OpenSSH's sftp on the same sshd in network namespaces,
# first on the direct link, then with 25 ms added each way. Needs root and a build.
#   bash bench/installer/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
"$root/tests/support/isolated.sh" --sshd -- "$root/build/bench/installer/qv-bench-sftp" "$rounds"
"$root/tests/support/isolated.sh" -- \
  "$root/tests/support/sshd_env.sh" --delay-ms 25 -- "$root/build/bench/installer/qv-bench-sftp" "$rounds" delayed
