#!/usr/bin/env bash
# Fails when a folder of core/pos has no line in docs/architecture.md.
set -euo pipefail
root=${1:?usage: architecture_doc.sh ROOT}
doc="$root/docs/architecture.md"
[ -f "$doc" ] || { echo "docs/architecture.md is missing" >&2; exit 1; }
missing=0
for dir in "$root"/core/pos/*/; do
  area="core/pos/$(basename "$dir")"
  if ! grep -q "\`$area\`" "$doc"; then
    echo "docs/architecture.md does not describe $area" >&2
    missing=1
  fi
done
exit $missing
