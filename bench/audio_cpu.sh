#!/usr/bin/env bash
# CPU of the helper metering system audio and a microphone for 10 seconds while both play a tone
# on a private PulseAudio server, its wake-ups, and the spacing of its audio-level events.
# Target: under 1 % of one core; one event every 33 ms while there is sound, none of them silent.
# The machine may be shared: each round runs a fresh helper, and the medians are reported.
# Usage: bench/audio_cpu.sh [build directory, default build/release] [rounds, default 3]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-3}
helper=$(cd "$build" && pwd)/MireltGlimpseHelper/mirelt-glimpse-helper
seconds=10

work=$(mktemp -d /tmp/glimpse-audio-bench-XXXXXX)
chmod 700 "$work"
server_pid=""
round_pids=()
stop_round() {
  ((${#round_pids[@]})) && kill -TERM "${round_pids[@]}" 2>/dev/null
  for pid in "${round_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  round_pids=()
}
cleanup() {
  stop_round
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work HOME=$work PULSE_RUNTIME_PATH=$work PULSE_SERVER=unix:$work/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-level=error \
  -L "module-null-sink sink_name=Speakers" -L "module-null-sink sink_name=Feed" \
  -L "module-remap-source source_name=Microphone master=Feed.monitor" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" &
server_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink Speakers
pactl set-default-source Microphone

sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/tone.wav" synth $((seconds + 4)) sine 440 \
  vol 0.25

# CPU nanoseconds and voluntary context switches (wake-ups) of all threads of process $1.
usage_of() {
  local cpu=0 wakeups=0 task run switches
  for task in /proc/"$1"/task/*; do
    read -r run _ <"$task/schedstat"
    switches=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")
    cpu=$((cpu + run)) wakeups=$((wakeups + switches))
  done
  echo "$cpu $wakeups"
}

results=$work/results
for round in $(seq "$rounds"); do
  events=$work/events-$round
  "$helper" --audio-level --source system --source microphone >"$events" &
  helper_pid=$!
  round_pids=("$helper_pid")
  paplay --device=Speakers "$work/tone.wav" &
  round_pids+=($!)
  paplay --device=Feed "$work/tone.wav" &
  round_pids+=($!)
  # Start-up is not part of the measurement: begin once the sound has reached the meter.
  for _ in $(seq 100); do grep -q '"level":0\.' "$events" && break; sleep 0.05; done
  read -r cpu_before wakeups_before < <(usage_of "$helper_pid")
  lines_before=$(wc -l <"$events")
  start=$(date +%s.%N)
  sleep "$seconds"
  read -r cpu_after wakeups_after < <(usage_of "$helper_pid")
  lines_after=$(wc -l <"$events")
  end=$(date +%s.%N)
  stop_round
  silent=$(sed -n "$((lines_before + 1)),${lines_after}p" "$events" | grep -c '"level":0[,}]' || true)
  awk -v cpu=$((cpu_after - cpu_before)) -v wakeups=$((wakeups_after - wakeups_before)) \
    -v events=$((lines_after - lines_before)) -v silent="$silent" -v start="$start" \
    -v end="$end" -v round="$round" -v results="$results" 'BEGIN {
      elapsed = end - start
      printf "round %d: CPU %.3f %% of one core, %.0f wake-ups/s, %d events in %.1f s = one every %.2f ms, %d silent\n",
        round, 100 * cpu / 1e9 / elapsed, wakeups / elapsed, events, elapsed, 1000 * elapsed / events, silent
      printf "%f %f %f %d\n", 100 * cpu / 1e9 / elapsed, wakeups / elapsed, 1000 * elapsed / events,
        silent >> results
    }'
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf 'median of %d rounds: helper CPU %.3f %% of one core (target < 1 %%), %.0f wake-ups/s\n' \
  "$rounds" "$(cut -d' ' -f1 "$results" | median)" "$(cut -d' ' -f2 "$results" | median)"
printf 'median event spacing %.2f ms (target 33 ms); silent events while the tone played: %d\n' \
  "$(cut -d' ' -f3 "$results" | median)" "$(awk '{s += $4} END {print s}' "$results")"
