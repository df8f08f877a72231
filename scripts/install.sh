#!/usr/bin/env bash
# Installs everything the build and the tests need. Safe to run again: it only
# does work when something is missing or the page lock file changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t packages < <(grep -v '^\s*#' "$root/scripts/apt-packages.txt" | grep -v '^\s*$')
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install: apt packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The pages are built with the machine's Node.js (20 or newer); npm ci is run
# only when the lock file changed since the last install.
if [[ -f $root/ui/package-lock.json ]]; then
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "install: Node.js 20 or newer with npm is required to build the pages" >&2
    exit 1
  fi
  stamp=$root/ui/node_modules/.install-stamp
  sum=$(sha256sum "$root/ui/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "install: npm packages"
    (cd "$root/ui" && npm ci --no-audit --no-fund)
    echo "$sum" >"$stamp"
  fi
fi
echo "install: done"
