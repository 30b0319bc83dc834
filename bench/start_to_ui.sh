#!/usr/bin/env bash
# Time from starting the headless program to its "Tavolin UI:" line, on a new home (first start on a device,
# a new database) interleaved with a start on a home an earlier start made. Usage:
#   bench/start_to_ui.sh path/to/tavolin-headless [rounds]
# Prints each round's two times and the min/median/max of each, in milliseconds.
set -euo pipefail
bin=$1
rounds=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start_ms() {  # home → milliseconds to the UI line
    local home=$1
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    local t0 t1 line
    t0=$(date +%s%N)
    coproc HEADLESS { env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
        "$bin" 2>/dev/null; }
    while IFS= read -r -t 20 line <&"${HEADLESS[0]}"; do
        [[ $line == "Tavolin UI:"* ]] && break
    done
    t1=$(date +%s%N)
    kill -TERM "$HEADLESS_PID" 2>/dev/null || true
    wait "$HEADLESS_PID" 2>/dev/null || true
    echo $(((t1 - t0) / 1000000))
}

stats() {
    sort -n | awk '{v[NR]=$1} END {printf "min %d median %d max %d\n", v[1], v[int((NR+1)/2)], v[NR]}'
}

start_ms "$work/existing" >/dev/null  # the existing home's first start
fresh=() existing=()
for ((i = 1; i <= rounds; i++)); do
    fresh+=("$(start_ms "$work/new-$i")")
    existing+=("$(start_ms "$work/existing")")
    echo "round $i: new ${fresh[-1]} ms, existing ${existing[-1]} ms"
done
echo "new home:      $(printf '%s\n' "${fresh[@]}" | stats)"
echo "existing home: $(printf '%s\n' "${existing[@]}" | stats)"
