#!/usr/bin/env bash
# Starts scripts/run on the built binaries without a display, ends it with a signal (TERM, INT as from Ctrl-C, HUP
# as from its terminal closing) and checks that the program and the cloud stand-in it started are gone. All rounds
# share one home, so each later one starts over the files (ui-address, database) the one before left behind.
# usage: run_stop_test.sh <source folder> <build folder>
set -uo pipefail
src=$1
build=$2
home=$(mktemp -d)
left=()

fail() {
  echo "FAIL: $*" >&2
  for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  exit 1
}
cleanup() {
  for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT

# Waits up to $1 tenths of a second for the command after it to succeed.
within() {
  local n=$1
  shift
  for ((i = 0; i < n; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }
none_alive() {
  local pid
  for pid in "$@"; do alive "$pid" && return 1; done
  return 0
}

# A background start from a script ignores SIGINT; Ctrl-C in a terminal does not, so it is given back first.
default_int='import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])'

for sig in TERM INT HUP; do
  out="$home/run-$sig.out"
  err="$home/run-$sig.err"
  env -u DISPLAY -u WAYLAND_DISPLAY -u TAVOLIN_CLOUD_URL HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    TAVOLIN_RUN_NO_BUILD=1 TAVOLIN_BUILD_DIR="$build" python3 -c "$default_int" bash "$src/scripts/run" \
    >"$out" 2>"$err" &
  run_pid=$!
  left=("$run_pid")
  within 600 grep -qs '^Tavolin UI: http://127.0.0.1:' "$out" ||
    fail "$sig: no UI line within 60 s; stderr: $(tail -n 5 "$err")"

  mapfile -t children < <(ps -o pid= --ppid "$run_pid" | tr -d ' ')
  names=$(ps -o args= -p "$(IFS=,; echo "${children[*]}")")
  grep -q 'tavolin-headless' <<<"$names" || fail "$sig: no tavolin-headless among the children: $names"
  grep -q 'tavolin-cloud-sim' <<<"$names" || fail "$sig: no tavolin-cloud-sim among the children: $names"
  left=("$run_pid" "${children[@]}")

  kill "-$sig" "$run_pid"
  within 300 none_alive "$run_pid" || fail "$sig: scripts/run still running 30 s after SIG$sig"
  wait "$run_pid" 2>/dev/null
  within 50 none_alive "${children[@]}" ||
    fail "$sig: left running after SIG$sig: $(ps -o pid=,args= -p "$(IFS=,; echo "${children[*]}")")"
  left=()
  echo "SIG$sig: scripts/run and everything it started have ended"
done
