#!/usr/bin/env bash
# Install, build and start the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install.sh"
bash "$root/scripts/build.sh"
exec "$root/build/src/quorvel" "$@"
