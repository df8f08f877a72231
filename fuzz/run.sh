#!/usr/bin/env bash
# run.sh TARGET SEEDS FINDINGS SECONDS: one fuzz target for a fixed time. New
# inputs go to a temp corpus, so the seeds in the repository stay as they are.
set -euo pipefail
target=$1 seeds=$2 findings=$3 seconds=$4
work=$(mktemp -d /tmp/qv-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
mkdir "$work/corpus" "$work/tmp"
# The targets that read files write them under TMPDIR.
export TMPDIR=$work/tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/$(basename "$target")-" "$work/corpus" "$seeds"
