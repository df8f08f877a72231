#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it, naming the
# include. The layers, lowest first; each may include itself and those before it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
layers=(base json runtime command state ssh context shell release_channel installer preflight agent_client commands
  notification_cards app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
for dir in "$root"/src/*/; do
  layer=$(basename "$dir")
  if [[ -z ${rank[$layer]+set} ]]; then
    echo "layers: src/$layer is not in scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    used=${include#*\"}
    used=${used%%/*}
    [[ -n ${rank[$used]+set} ]] || continue
    if ((rank[$used] > rank[$layer])); then
      echo "layers: ${file#"$root"/}:$line includes $used/, a layer above $layer/" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$dir" || true)
done
((status == 0)) && echo "layers: src/ includes only downwards"
exit $status
