#!/usr/bin/env bash
# Fails when a text of the screens or of the C++ tree carries a word that is not Turkish: "Dozadid…" in any case, or
# "Vodadez" outside the program's name. The names that stay are the wire's and the system's own: log targets, user
# agents, the update feed's path and the configuration folder.
# `foreign_words.sh ROOT` checks the tree at ROOT; `foreign_words.sh --self-test` checks a planted tree.
set -euo pipefail

allowed=(
  'tavolin_dozadid' # log targets and the log filter
  'TavolinDozadid'  # user agents
  '/dozadid/updates/'
  'Tavolin Vodadez'
  'Tavolin/Vodadez'
  '"Tavolin" / "Vodadez"'
)

# Prints file:line: text for every finding under ROOT and returns 1 when there is one.
check() {
  local root=$1 found=0 file line text n
  while IFS= read -r -d '' file; do
    n=0
    while IFS= read -r line || [[ -n $line ]]; do
      n=$((n + 1))
      [[ $line == *[Dd][Oo][Zz][Aa][Dd][Ii][Dd]* || $line == *Vodadez* ]] || continue
      text=$line
      for a in "${allowed[@]}"; do text=${text//"$a"/}; done
      if [[ $text =~ [Dd][Oo][Zz][Aa][Dd][Ii][Dd] || $text =~ (^|[^[:alnum:]_])Vodadez([^[:alnum:]_]|$) ]]; then
        echo "${file#"$root"/}:$n: $line"
        found=1
      fi
    done <"$file"
  done < <(find "$root/web/src" "$root/core" "$root/app" "$root/platform" "$root/tools" -type f \
    \( -name '*.svelte' -o -name '*.ts' -o -name '*.js' -o -name '*.html' -o -name '*.cpp' -o -name '*.hpp' \
    -o -name '*.h' \) -print0 2>/dev/null)
  return $found
}

self_test() {
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/web/src" "$tmp/core" "$tmp/app" "$tmp/platform" "$tmp/tools"
  cat >"$tmp/core/kept.cpp" <<'EOF'
constexpr auto target = "tavolin_dozadid_lib::shell";
constexpr auto agent = "TavolinDozadid/2.0 (device-login)";
auto url = fmt::format("{}/dozadid/updates/linux/x86_64/{}", host, v);
auto dir = roaming / "Tavolin" / "Vodadez" / "config";
// Tavolin Vodadez, Tavolin/Vodadez
EOF
  check "$tmp" >/dev/null || { echo "self-test: an allowed name was reported"; return 1; }
  local planted
  for planted in 'title="Dozadidu Kapat"' '"dozadid bulunamadi: 1"' 'DOZADID / HESAP FISI' '<h2>Vodadez</h2>' \
    '"Vodadez boş"' 'Tavolin Vodadez · Vodadez'; do
    printf '%s\n' "$planted" >"$tmp/web/src/planted.svelte"
    if check "$tmp" >/dev/null; then
      echo "self-test: missed $planted"
      return 1
    fi
  done
  echo "self-test passed"
}

if [[ ${1:-} == --self-test ]]; then
  self_test
else
  check "${1:?usage: foreign_words.sh ROOT | --self-test}" && echo "no foreign words"
fi
