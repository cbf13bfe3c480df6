#!/usr/bin/env bash
# Peak memory of one watch session, as `/usr/bin/time -v` reports it for the helper process
# (every thread, allocator arena and worker included): the helper takes snapshots of a 1920 × 1080
# window one after the other, each waited for, on a private Xvfb; once for each count given.
# Usage: bench/watch_memory.sh [build-dir] [snapshot counts...]   (default: 100 1000)
set -euo pipefail

build=${1:-build/release}
shift || true
counts=("$@")
((${#counts[@]})) || counts=(100 1000)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
find_helper "$build"
pattern_window=$(cd "$build" && pwd)/tests/e2e/pattern_window
[[ -x $pattern_window ]] || { echo "no pattern_window in $build" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (run scripts/setup)" >&2; exit 1; }
bench_setup watch-memory Xvfb

start_x_server Xvfb -screen 0 2000x1200x24
export DISPLAY=$display
"$pattern_window" --title Snapshot --size 1920x1080 >"$work/window" &
pids+=($!)
wait_for_output "$work/window"
window=$(($(head -n 1 "$work/window")))

# One session of $1 snapshots; prints the peak resident set size and the time it took.
session() {
  local snapshots=$1 index line started
  mkdir -p "$work/out"
  started=$EPOCHREALTIME
  coproc watch {
    exec /usr/bin/time -v -o "$work/time" "$helper" --watch --output-dir "$work/out" \
      --external-trigger --excluded-bundle-id app.mirelt.host
  }
  read -r line <&"${watch[0]}"  # the first event: the session is ready
  for ((index = 0; index < snapshots; index++)); do
    echo "capture-window s$index $window" >&"${watch[1]}"
    while read -r line <&"${watch[0]}"; do
      [[ $line == *'"type":"captured"'* ]] && break
      [[ $line == *'"type":"error"'* ]] && { echo "snapshot $index failed: $line" >&2; exit 1; }
    done
    rm -f "$work/out"/*
  done
  # The helper is the child of `time`, which reports once it ends.
  local pid=$watch_PID
  kill -TERM "$(cat "/proc/$pid/task/$pid/children")"
  wait "$pid" || true
  printf '%5d snapshots: peak RSS %6.1f MB (%.1f s)\n' "$snapshots" \
    "$(awk -F': ' '/Maximum resident set size/ {print $2 / 1024}' "$work/time")" \
    "$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')"
}

for count in "${counts[@]}"; do session "$count"; done
