#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the layout in .clang-format, naming the files.
# Fix with `clang-format -i FILE…` (or `git clang-format main` for the lines you changed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
if ! out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "not formatted with .clang-format:" >&2
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/  \1/p' <<<"$out" | sort -u >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
