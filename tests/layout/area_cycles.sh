#!/usr/bin/env bash
# Fails when the areas of core/pos include each other in a cycle: an area includes another when one of its files
# includes a header of the other. Each knot of areas that reach each other is named with its arrows, one include
# for each. Unlike include_layers.sh it needs no floor list: it is the graph the floors must be drawn from.
# `area_cycles.sh ROOT` checks the tree at ROOT; `area_cycles.sh --self-test` checks that a planted cycle is named.
set -euo pipefail

knots() {
  { grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/pos/[^/"]+/' core/pos \
    --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.in' 2>/dev/null || true; } |
    awk '
      {
        file = $0
        sub(/:.*/, "", file)
        inc = $0
        sub(/^[^"]*"/, "", inc)
        sub(/".*/, "", inc)
        split(file, f, "/")
        split(inc, t, "/")
        from = f[3]
        to = t[3]
        if (from == to) next
        if (!(from in area)) area[from] = ++areas
        if (!(to in area)) area[to] = ++areas
        if (!((from, to) in reach)) example[from, to] = file " includes " inc
        reach[from, to] = 1
      }
      END {
        # Areas by name, so that knots and their arrows come out in one order on every machine.
        for (a in area) name[area[a]] = a
        for (i = 2; i <= areas; i++)
          for (j = i; j > 1 && name[j] < name[j - 1]; j--) { swap = name[j]; name[j] = name[j - 1]; name[j - 1] = swap }
        for (k in area) for (i in area) if ((i, k) in reach) for (j in area) if ((k, j) in reach) reach[i, j] = 1
        for (i = 1; i <= areas; i++) {
          if (!((name[i], name[i]) in reach) || (name[i] in placed)) continue
          count = 0
          for (j = i; j <= areas; j++)
            if (j == i || ((name[i], name[j]) in reach && (name[j], name[i]) in reach)) {
              placed[name[j]] = 1
              member[++count] = name[j]
            }
          line = "areas in a cycle: " member[1]
          for (a = 2; a <= count; a++) line = line ", " member[a]
          print line
          for (a = 1; a <= count; a++)
            for (b = 1; b <= count; b++)
              if ((member[a], member[b]) in example)
                print "  " member[a] " -> " member[b] ": " example[member[a], member[b]]
        }
      }
    '
}

check() {
  local out
  out=$(cd "$1" && knots)
  [ -z "$out" ] || { printf '%s\n' "$out" >&2; return 1; }
}

self_test() {
  local dir out
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir"/core/pos/{store,orders,bills,tips,day}
  printf '#include "core/pos/store/open.hpp"\n#include "core/pos/bills/add.hpp"\n' >"$dir/core/pos/orders/a.cpp"
  printf '#include "core/pos/orders/records.hpp"\n#include "core/pos/store/open.hpp"\n' >"$dir/core/pos/bills/add.hpp"
  printf '#include "core/pos/orders/records.hpp"\n#include "core/pos/tips/tip.hpp"\n' >"$dir/core/pos/tips/tip.cpp"
  printf '#include "core/pos/day/day.hpp"\n#include "core/util/money.hpp"\n' >"$dir/core/pos/day/day.cpp"
  check "$dir" && { echo "self-test: a tree without cycles passed with one planted" >&2; return 1; }
  out=$(check "$dir" 2>&1) || true
  printf '%s\n' "$out"
  [ "$out" = "areas in a cycle: bills, orders
  bills -> orders: core/pos/bills/add.hpp includes core/pos/orders/records.hpp
  orders -> bills: core/pos/orders/a.cpp includes core/pos/bills/add.hpp" ] ||
    { echo "self-test: the planted cycle of bills and orders was not named alone" >&2; return 1; }
  # Breaking the cycle leaves a tree that passes.
  printf '#include "core/pos/store/open.hpp"\n' >"$dir/core/pos/bills/add.hpp"
  check "$dir" || { echo "self-test: a tree without cycles was refused" >&2; return 1; }
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:?usage: area_cycles.sh ROOT | --self-test}"
fi
