#!/usr/bin/env bash
# Fails when docs/architecture.md and the tree disagree: a folder of core/pos with no line, a "### Floor N:" heading
# whose names are not line N of core/pos/floors, an area of core/pos without its "- `core/pos/<area>`: …" row under
# its floor, or a row longer than three lines of 120 columns. The core folders on a floor are described under Layers.
# `architecture_doc.sh ROOT` checks the tree at ROOT; `architecture_doc.sh --self-test` checks planted faults.
set -euo pipefail

check() {
  local root=$1 doc=docs/architecture.md floors=core/pos/floors dir core=() areas=()
  [ -f "$root/$doc" ] || { echo "$doc is missing" >&2 && return 1; }
  [ -f "$root/$floors" ] || { echo "$floors is missing" >&2 && return 1; }
  # Globs, not find: the self-test runs this check once per planted fault.
  for dir in "$root"/core/*/; do
    dir=${dir%/}
    core+=("${dir##*/}")
  done
  for dir in "$root"/core/pos/*/; do
    dir=${dir%/}
    areas+=("${dir##*/}")
  done
  awk -v core="${core[*]}" -v areas="${areas[*]}" -v doc="$doc" -v floors_file="$floors" '
    BEGIN {
      n = split(core, c, " ")
      for (i = 1; i <= n; i++) core_folder[c[i]] = 1
      split(areas, folder, " ")
    }
    FILENAME == ARGV[1] {
      sub(/#.*/, "")
      if (NF == 0) next
      floors++
      names[floors] = $1
      for (i = 2; i <= NF; i++) names[floors] = names[floors] ", " $i
      for (i = 1; i <= NF; i++) if (!($i in core_folder)) area_floor[$i] = floors
      next
    }
    function fail(line, text) {
      print doc ":" (line ? line ": " : " ") text
      bad = 1
    }
    function end_row() {
      if (row != "" && row_lines > 3) fail(row_start, "the row of " row " has " row_lines " lines, more than three")
      row = ""
    }
    {
      for (i in folder) if (index($0, "`core/pos/" folder[i] "`")) mentioned[folder[i]] = 1
    }
    /^### Floor / {
      end_row()
      heading = $0
      sub(/^### Floor /, "", heading)
      floor = heading
      sub(/:.*/, "", floor)
      shown = heading
      sub(/^[^:]*:[[:space:]]*/, "", shown)
      gsub(/`/, "", shown)
      seen_floors++
      if (floor != seen_floors || shown != names[floor])
        fail(FNR, "floor " seen_floors " shows \"" heading "\", " floors_file " has \"" seen_floors ": " \
          names[seen_floors] "\"")
      next
    }
    /^#/ { end_row(); floor = ""; next }
    length($0) > 120 && row != "" { fail(FNR, "a line of the row of " row " is longer than 120 columns") }
    /^  / && row != "" { row_lines++; next }
    { end_row() }
    floor != "" && /^- `core\/pos\/[a-z_]+`/ {
      row = $0
      sub(/^- `core\/pos\//, "", row)
      sub(/`.*/, "", row)
      row_start = FNR
      row_lines = 1
      if (!(row in area_floor)) fail(FNR, row " is on no floor of " floors_file)
      else if (area_floor[row] != floor)
        fail(FNR, row " is shown on floor " floor ", " floors_file " has it on " area_floor[row])
      described[row] = 1
    }
    END {
      end_row()
      for (i in folder) if (!(folder[i] in mentioned)) fail(0, "does not describe core/pos/" folder[i])
      if (seen_floors != floors) fail(0, "the page shows " seen_floors " floors, " floors_file " has " floors)
      for (a in area_floor) if (!(a in described)) fail(0, "core/pos/" a " has no row under its floor")
      exit bad
    }
  ' "$root/$floors" "$root/$doc" >&2
}

self_test() {
  local dir out row edit expect failed=0
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir"/core/pos/{store,orders,bills} "$dir/core/config" "$dir/docs"
  printf '# bottom first\nstore config\norders bills\n' >"$dir/core/pos/floors"
  cat >"$dir/good.md" <<'EOF'
# How it is put together

| Layer | Owns |
|---|---|
| `core/config` | config.json |

### Floor 1: `store`, `config`

- `core/pos/store`: the connection, schema, migrations,
  and the row readers.

### Floor 2: `orders`, `bills`

- `core/pos/orders`: the order engine.
- `core/pos/bills`: adding an order to a bill,
  recording it with its outbox row,
  voiding a whole order.

## Tests
EOF
  cp "$dir/good.md" "$dir/docs/architecture.md"
  check "$dir" || { echo "self-test: the page that agrees with the tree was refused" >&2 && return 1; }
  # Each row: a sed edit that plants a fault | the line the check must print. The backticks are the page's own.
  # shellcheck disable=SC2016
  local rows=(
    's/^### Floor 2: `orders`, `bills`/### Floor 2: `orders`/|docs/architecture.md:12: floor 2 shows "2: `orders`", core/pos/floors has "2: orders, bills"'
    's/^### Floor 1: `store`, `config`/### Floor 1: `config`, `store`/|docs/architecture.md:7: floor 1 shows "1: `config`, `store`", core/pos/floors has "1: store, config"'
    '/^### Floor 2/,$d|docs/architecture.md: the page shows 1 floors, core/pos/floors has 2'
    '/^- `core\/pos\/orders`/d|docs/architecture.md: core/pos/orders has no row under its floor'
    's/^- `core\/pos\/orders`/- `core\/pos\/store`/|docs/architecture.md:14: store is shown on floor 2, core/pos/floors has it on 1'
    's/^  voiding a whole order\./  voiding\n  a whole order./|docs/architecture.md:15: the row of bills has 4 lines, more than three'
    's/^  and the row readers\./  and the row readers, the open day, the records of a shift and an expense, what every operation reads inside its own transaction./|docs/architecture.md:10: a line of the row of store is longer than 120 columns'
    's/^- `core\/pos\/bills`/- `bills`/|docs/architecture.md: does not describe core/pos/bills'
    's/^- `core\/pos\/orders`/- `core\/pos\/tips`/|docs/architecture.md:14: tips is on no floor of core/pos/floors'
  )
  for row in "${rows[@]}"; do
    edit=${row%%|*}
    expect=${row#*|}
    sed "$edit" "$dir/good.md" >"$dir/docs/architecture.md"
    out=$(check "$dir" 2>&1) && { echo "self-test: passed with the edit $edit" >&2 && failed=1 && continue; }
    [[ $'\n'$out$'\n' == *$'\n'"$expect"$'\n'* ]] ||
      { printf 'self-test: the edit %s printed\n%s\n' "$edit" "$out" >&2 && failed=1; }
  done
  return $failed
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:?usage: architecture_doc.sh ROOT | --self-test}"
fi
