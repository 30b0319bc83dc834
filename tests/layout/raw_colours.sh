#!/usr/bin/env bash
# Fails when a component of the screens names a colour by its hex value instead of a token of
# web/src/lib/styles/tokens.css, the one sheet where colours are written out.
# `raw_colours.sh ROOT` checks the tree at ROOT; `raw_colours.sh --self-test` checks a planted tree.
set -euo pipefail

sheet=lib/styles/tokens.css

# Prints file:line: text for every raw colour under ROOT/web/src and returns 1 when there is one.
check() {
  local src=$1/web/src
  [[ -d $src ]] || { echo "no $src"; return 2; }
  if find "$src" -type f \( -name '*.svelte' -o -name '*.css' \) ! -path "$src/$sheet" -print0 |
    xargs -0 -r grep -nHE '#[0-9a-fA-F]{3,8}\b' | sed "s|^$src/||" | grep .; then
    return 1
  fi
  return 0
}

self_test() {
  local tmp planted
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/web/src/lib/styles" "$tmp/web/src/lib/x"
  printf ':root {\n  --c-white: #fff;\n}\n' >"$tmp/web/src/$sheet"
  printf '{#each rows as r}{#if r}<b style:color="var(--c-white)">x</b>{/if}{/each}\n' >"$tmp/web/src/lib/x/Kept.svelte"
  check "$tmp" >/dev/null || { echo "self-test: the token sheet or a block was reported"; return 1; }
  for planted in 'color: #b91c1c;' 'style:background={c ?? "#888"}' 'border: 1px solid #D4D4D8aa;'; do
    printf '<style>\n  a { %s }\n</style>\n' "$planted" >"$tmp/web/src/lib/x/Planted.svelte"
    if check "$tmp" >/dev/null; then
      echo "self-test: missed $planted"
      return 1
    fi
    rm "$tmp/web/src/lib/x/Planted.svelte"
  done
  printf 'a { color: #fff; }\n' >"$tmp/web/src/lib/x/cards.css"
  if check "$tmp" >/dev/null; then
    echo "self-test: missed a colour in a stylesheet"
    return 1
  fi
  echo "self-test passed"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
else
  check "${1:?usage: raw_colours.sh ROOT | --self-test}" && echo "no raw colours"
fi
