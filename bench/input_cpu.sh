#!/usr/bin/env bash
# CPU of the armed Escape monitor while a key is held down and repeats at 30 Hz, for 10 seconds:
# the key is held physically, through a nested Xephyr on a private Xvfb whose autorepeat is set to
# 30 a second, so every repeat reaches the helper as a hardware key press and becomes one
# physical-input event. Target: under 1 % of one core.
# The machine may be shared: each round runs a fresh helper, and the median is reported.
# Usage: bench/input_cpu.sh [build directory, default build/release] [rounds, default 3]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-3}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
find_helper "$build"
seconds=10
bench_setup input

start_x_server Xvfb -screen 0 1200x800x24
outer=$display
DISPLAY=$outer start_x_server Xephyr -screen 1000x700
inner=$display
DISPLAY=$inner openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$inner xterm -geometry 80x24+100+100 -T glimpse-input-bench -e sh -c 'exec cat >/dev/null' \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  DISPLAY=$inner xdotool search --name '^glimpse-input-bench$' >/dev/null 2>&1 && break
  sleep 0.05
done
# 250 ms before the first repeat, then 30 repeats a second.
xset -display "$outer" r rate 250 30

results=$work/results
for round in $(seq "$rounds"); do
  events=$work/events-$round
  mkfifo "$work/commands-$round"
  DISPLAY=$inner "$helper" --escape-monitor <"$work/commands-$round" >"$events" &
  helper_pid=$!
  round_pids=("$helper_pid")
  exec 3>"$work/commands-$round"
  echo arm >&3
  for _ in $(seq 100); do grep -q '"armed":true' "$events" && break; sleep 0.05; done
  DISPLAY=$outer xdotool mousemove 300 300 keydown a sleep $((seconds + 3)) keyup a &
  round_pids+=($!)
  # Measure once the key repeats.
  sleep 1
  read -r cpu_before _ < <(usage_of "$helper_pid")
  lines_before=$(wc -l <"$events")
  start=$(date +%s.%N)
  sleep "$seconds"
  read -r cpu_after _ < <(usage_of "$helper_pid")
  lines_after=$(wc -l <"$events")
  end=$(date +%s.%N)
  exec 3>&-
  stop_round
  awk -v cpu=$((cpu_after - cpu_before)) -v events=$((lines_after - lines_before)) \
    -v start="$start" -v end="$end" -v round="$round" -v results="$results" 'BEGIN {
      elapsed = end - start
      printf "round %d: CPU %.3f %% of one core, %d physical-input events in %.1f s (%.1f a second)\n",
        round, 100 * cpu / 1e9 / elapsed, events, elapsed, events / elapsed
      printf "%.4f\n", 100 * cpu / 1e9 / elapsed >>results
    }'
done
sort -n "$results" | awk '{ v[NR] = $1 } END {
  printf "median CPU %.3f %% of one core (target under 1 %%)\n", v[int((NR + 1) / 2)] }'
