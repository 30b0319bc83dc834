#!/usr/bin/env bash
# Fails when a file of core/ or platform/ includes a folder of a higher layer, or when an area includes or links an
# area that is not on a lower floor of core/pos/floors. The layers, lowest first: core/util, platform, core/config
# and core/runtime, core/printer and core/update, core/agent, core/pos, app. A link is a library of
# target_link_libraries in core/*/CMakeLists.txt or core/pos/*/CMakeLists.txt; tavolin_<name> is the area <name>
# when <name> has a floor, else the area of its folder.
# `include_layers.sh ROOT` checks the tree at ROOT; `include_layers.sh --self-test` checks that planted upward
# includes and links are caught.
set -euo pipefail

floors_file=core/pos/floors

# One awk over every include and every link list: a bash loop per include took a minute on a busy machine.
violations() {
  local folders=() lists dir
  shopt -s nullglob
  lists=(core/*/CMakeLists.txt core/pos/*/CMakeLists.txt)
  for dir in core/*/ core/pos/*/; do folders+=("${dir%/}"); done
  shopt -u nullglob
  { grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' core platform \
    --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.in' 2>/dev/null || true; } |
    awk -v floors_file="$floors_file" -v folders="${folders[*]}" '
      function layer(p) {
        if (p ~ /^core\/util\//) return 0
        if (p ~ /^platform\//) return 1
        if (p ~ /^core\/(config|runtime)\//) return 2
        if (p ~ /^core\/(printer|update)\//) return 3
        if (p ~ /^core\/agent\//) return 4
        if (p ~ /^core\/pos\//) return 5
        if (p ~ /^(app|tests)\//) return 6
        return -1
      }
      # core/pos/<area>/… is <area>, core/<folder>/… is <folder>.
      function area_of(p, part, n) {
        n = split(p, part, "/")
        if (part[1] != "core") return ""
        if (part[2] == "pos") return n >= 4 ? part[3] : ""
        return n >= 3 ? part[2] : ""
      }
      function upward(own, target) {
        return own != target && (own in floor) && (target in floor) && floor[target] >= floor[own]
      }
      function floors_of(own, target) {
        return target " is on floor " floor[target] ", " own " on floor " floor[own]
      }
      function link(file, lib, mode, to, own, target) {
        if (to !~ /^tavolin_/) return
        own = substr(lib, 9)
        if (lib !~ /^tavolin_/ || !(own in floor)) own = area_of(file)
        target = substr(to, 9)
        if (upward(own, target))
          print file " links " lib (mode == "" ? "" : " " mode) " to " to ": " floors_of(own, target)
      }
      FILENAME == floors_file {
        sub(/#.*/, "")
        if (NF == 0) next
        level++
        for (i = 1; i <= NF; i++) {
          if ($i in floor) print floors_file " names " $i " on floors " floor[$i] " and " level
          else floor[$i] = level
        }
        next
      }
      FILENAME ~ /CMakeLists\.txt$/ {
        if (FNR == 1) in_link = 0
        rest = $0
        sub(/#.*/, "", rest)
        while (rest != "") {
          if (!in_link) {
            if (!match(rest, /target_link_libraries[[:space:]]*\(/)) break
            in_link = 1
            lib = mode = ""
            rest = substr(rest, RSTART + RLENGTH)
          }
          end = index(rest, ")")
          n = split(end ? substr(rest, 1, end - 1) : rest, word, /[[:space:]]+/)
          for (i = 1; i <= n; i++) {
            if (word[i] == "") continue
            if (lib == "") lib = word[i]
            else if (word[i] ~ /^(PUBLIC|PRIVATE|INTERFACE)$/) mode = word[i]
            else link(FILENAME, lib, mode, word[i])
          }
          if (!end) break
          in_link = 0
          rest = substr(rest, end + 1)
        }
        next
      }
      {
        file = $0
        sub(/:.*/, "", file)
        inc = $0
        sub(/^[^"]*"/, "", inc)
        sub(/".*/, "", inc)
        own = layer(file)
        target = layer(inc)
        if (own >= 0 && target > own) print file " includes " inc ", a higher layer"
        else if (upward(area_of(file), area_of(inc)))
          print file " includes " inc ": " floors_of(area_of(file), area_of(inc))
      }
      END {
        n = split(folders, folder, " ")
        for (i = 1; i <= n; i++) {
          name = folder[i]
          sub(/.*\//, "", name)
          named[name] = 1
          if (folder[i] ~ /^core\/pos\// && !(name in floor)) print folder[i] " has no floor in " floors_file
        }
        for (name in floor)
          if (!(name in named)) print floors_file " names " name ", which is no folder of core/pos or core"
      }
    ' "$floors_file" "${lists[@]}" -
}

check() {
  local out
  [ -f "$1/$floors_file" ] || { echo "$floors_file is missing" >&2; return 1; }
  out=$(cd "$1" && violations | sort)
  [ -z "$out" ] || { printf '%s\n' "$out" >&2; return 1; }
}

self_test() {
  local dir out status=0 failed=0 row file text expect
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir/core/printer" "$dir/core/util" "$dir/platform" "$dir/core/config" \
    "$dir/core/pos/store" "$dir/core/pos/orders" "$dir/core/pos/bills" "$dir/core/pos/menu"
  printf 'store config\nmenu printer\norders\nbills\n' >"$dir/$floors_file"
  # Each row: a planted file | its text (printf escapes) | the line the check must print, or - when it must be quiet.
  local rows=(
    'core/printer/fine.hpp|#include "core/util/error.hpp"\n|-'
    'platform/fine.hpp|#include "core/util/error.hpp"\n|-'
    'core/printer/planted.hpp|#pragma once\n#include "core/pos/store/open.hpp"\n|core/printer/planted.hpp includes core/pos/store/open.hpp, a higher layer'
    'core/util/planted.cpp|#include "app/app.hpp"\n|core/util/planted.cpp includes app/app.hpp, a higher layer'
    'core/pos/bills/fine_down.cpp|#include "core/pos/orders/order.hpp"\n#include "core/pos/store/open.hpp"\n#include "core/config/paths.hpp"\n|-'
    'core/pos/bills/fine_own.cpp|#include "core/pos/bills/send_order.hpp"\n|-'
    'core/pos/orders/planted_up.cpp|#include "core/pos/bills/send_order.hpp"\n|core/pos/orders/planted_up.cpp includes core/pos/bills/send_order.hpp: bills is on floor 4, orders on floor 3'
    'core/pos/menu/planted_beside.hpp|  #  include "core/printer/renderer.hpp"\n|core/pos/menu/planted_beside.hpp includes core/printer/renderer.hpp: printer is on floor 2, menu on floor 2'
    'core/pos/store/planted_core.cpp|#include "core/printer/payload.hpp"\n|core/pos/store/planted_core.cpp includes core/printer/payload.hpp: printer is on floor 2, store on floor 1'
    'core/pos/bills/CMakeLists.txt|target_link_libraries(tavolin_bills PUBLIC tavolin_orders tavolin_store tavolin_util fmt::fmt)\n|-'
    'core/pos/orders/CMakeLists.txt|target_link_libraries(tavolin_orders\n  PUBLIC tavolin_store # tavolin_bills\n  PRIVATE tavolin_menu\n          tavolin_bills fmt::fmt\n)\n|core/pos/orders/CMakeLists.txt links tavolin_orders PRIVATE to tavolin_bills: bills is on floor 4, orders on floor 3'
    'core/pos/menu/CMakeLists.txt|add_library(tavolin_menu menu.cpp)\ntarget_link_libraries(tavolin_menu PUBLIC tavolin_orders)\ntarget_link_libraries(tavolin_bills_view PRIVATE tavolin_store)\n|core/pos/menu/CMakeLists.txt links tavolin_menu PUBLIC to tavolin_orders: orders is on floor 3, menu on floor 2'
    'core/pos/store/CMakeLists.txt|target_link_libraries(tavolin_store PUBLIC tavolin_util) target_link_libraries(tavolin_bills_replay PRIVATE tavolin_bills)\n|core/pos/store/CMakeLists.txt links tavolin_bills_replay PRIVATE to tavolin_bills: bills is on floor 4, store on floor 1'
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r file text expect <<<"$row"
    # shellcheck disable=SC2059
    printf "$text" >"$dir/$file"
  done
  out=$(check "$dir" 2>&1) || status=$?
  printf '%s\n' "$out"
  [ "$status" -eq 1 ] || { echo "self-test: the planted includes and links were not refused" >&2; return 1; }
  local lines=$'\n'$out$'\n' expected=0
  for row in "${rows[@]}"; do
    IFS='|' read -r file text expect <<<"$row"
    if [ "$expect" = - ]; then
      [[ $lines != *$'\n'"$file "* ]] || { echo "self-test: $file was refused" >&2 && failed=1; }
    else
      expected=$((expected + 1))
      [[ $lines == *$'\n'"$expect"$'\n'* ]] || { echo "self-test: missing: $expect" >&2 && failed=1; }
    fi
  done
  [ "$(wc -l <<<"$out")" -eq "$expected" ] || { echo "self-test: refused more than the planted files" >&2 && failed=1; }

  # A floor list that has gone stale: an area without a floor, a name without a folder, a name twice.
  mkdir -p "$dir/core/pos/tips"
  printf 'store config\nmenu printer\norders\nbills kds\nstore\n' >"$dir/$floors_file"
  out=$(check "$dir" 2>&1) || true
  printf '%s\n' "$out"
  lines=$'\n'$out$'\n'
  for expect in "core/pos/tips has no floor in $floors_file" \
    "$floors_file names kds, which is no folder of core/pos or core" "$floors_file names store on floors 1 and 5"; do
    [[ $lines == *$'\n'"$expect"$'\n'* ]] || { echo "self-test: missing: $expect" >&2 && failed=1; }
  done
  return $failed
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:?usage: include_layers.sh ROOT | --self-test}"
fi
