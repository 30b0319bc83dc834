#!/usr/bin/env bash
# Fails when a file of core/ or platform/ includes a folder of a higher layer. The layers, lowest first:
# core/util, platform, core/config and core/runtime, core/printer and core/update, core/agent, core/pos, app.
# `include_layers.sh ROOT` checks the tree at ROOT; `include_layers.sh --self-test` checks that a planted include
# of a higher layer is caught.
set -euo pipefail

# Sets REPLY instead of printing it: a subshell per include made the check take a minute on a busy machine.
layer() {
  case $1 in
    core/util/*) REPLY=0 ;;
    platform/*) REPLY=1 ;;
    core/config/* | core/runtime/*) REPLY=2 ;;
    core/printer/* | core/update/*) REPLY=3 ;;
    core/agent/*) REPLY=4 ;;
    core/pos/*) REPLY=5 ;;
    app/* | tests/*) REPLY=6 ;;
    *) REPLY=-1 ;;
  esac
}

check() {
  local root=$1 bad=0 file inc own target
  while IFS=: read -r file _ inc; do
    inc=${inc#*\"}
    inc=${inc%\"*}
    layer "$file"
    own=$REPLY
    layer "$inc"
    target=$REPLY
    if ((own >= 0 && target > own)); then
      echo "$file includes $inc, a higher layer" >&2
      bad=1
    fi
  done < <(cd "$root" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' core platform \
    --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.in' || true)
  return $bad
}

self_test() {
  local dir out status=0
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir/core/printer" "$dir/core/util" "$dir/platform"
  printf '#include "core/util/error.hpp"\n' >"$dir/core/printer/fine.hpp"
  printf '#include "core/util/error.hpp"\n' >"$dir/platform/fine.hpp"
  printf '#pragma once\n#include "core/pos/store/open.hpp"\n' >"$dir/core/printer/planted.hpp"
  printf '#include "app/app.hpp"\n' >"$dir/core/util/planted.cpp"
  out=$(check "$dir" 2>&1) || status=$?
  printf '%s\n' "$out"
  [ "$status" -eq 1 ] || { echo "self-test: the planted includes were not refused" >&2; return 1; }
  grep -q '^core/printer/planted.hpp includes core/pos/store/open.hpp' <<<"$out" &&
    grep -q '^core/util/planted.cpp includes app/app.hpp' <<<"$out" &&
    ! grep -q 'fine' <<<"$out" || { echo "self-test: wrong files named" >&2; return 1; }
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:?usage: include_layers.sh ROOT | --self-test}"
fi
