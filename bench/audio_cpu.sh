#!/usr/bin/env bash
# CPU of the helper metering system audio and a microphone for 10 seconds while both play a tone
# on a private PulseAudio server, its wake-ups, and the spacing of its audio-level events; in the
# same round the peer meters the same two sources for as long: two `parec` streams (float32,
# 20 ms latency) read by one NumPy meter that prints the louder level every 33 ms, CPU counted
# over all three processes. Target: under 1 % of one core; one event every 33 ms while there is
# sound, none of them silent. The machine may be shared: each round runs a fresh helper and a
# fresh peer, and the medians are reported.
# Usage: bench/audio_cpu.sh [build directory, default build/release] [rounds, default 3]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-3}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
find_helper "$build"
seconds=10
bench_setup audio

start_pulseaudio "module-null-sink sink_name=Speakers" "module-null-sink sink_name=Feed" \
  "module-remap-source source_name=Microphone master=Feed.monitor"
pactl set-default-sink Speakers
pactl set-default-source Microphone

# The peer: reads two float32 stereo streams (file descriptors 3 and 4) and prints the louder
# rms level in dB every 33 ms.
cat >"$work/meter.py" <<'PY'
import os, select, sys, time
import numpy as np
streams = [3, 4]
pending = {fd: b"" for fd in streams}
levels = {fd: 0.0 for fd in streams}
next_tick = time.monotonic() + 0.033
while True:
    ready, _, _ = select.select(streams, [], [], max(0.0, next_tick - time.monotonic()))
    for fd in ready:
        data = pending[fd] + os.read(fd, 65536)
        usable = len(data) - len(data) % 8
        pending[fd] = data[usable:]
        if usable:
            samples = np.frombuffer(data[:usable], dtype=np.float32)
            levels[fd] = float(np.sqrt(np.mean(samples * samples)))
    if time.monotonic() >= next_tick:
        loudest = max(levels.values())
        db = 20 * np.log10(loudest) if loudest > 0 else -60.0
        sys.stdout.write('{"type":"audio-level","level":%.3f}\n' % max(0.0, (db + 60) / 60))
        sys.stdout.flush()
        next_tick += 0.033
PY

sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/tone.wav" synth $((seconds + 4)) sine 440 \
  vol 0.25

# CPU nanoseconds of the given processes together.
peer_usage() {
  local total=0 pid cpu
  for pid in "$@"; do
    read -r cpu _ < <(usage_of "$pid")
    total=$((total + cpu))
  done
  echo "$total"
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

  # The peer over the same sources, while the tone plays again.
  peer_events=$work/peer-events-$round
  paplay --device=Speakers "$work/tone.wav" &
  round_pids=($!)
  paplay --device=Feed "$work/tone.wav" &
  round_pids+=($!)
  exec 5< <(exec parec --device=Speakers.monitor --format=float32le --rate=48000 --channels=2 \
    --latency-msec=20 2>/dev/null)
  parec_system=$!
  exec 6< <(exec parec --device=Microphone --format=float32le --rate=48000 --channels=2 \
    --latency-msec=20 2>/dev/null)
  parec_microphone=$!
  /usr/bin/python3 "$work/meter.py" 3<&5 4<&6 >"$peer_events" &
  meter_pid=$!
  exec 5<&- 6<&-
  round_pids+=("$parec_system" "$parec_microphone" "$meter_pid")
  for _ in $(seq 100); do grep -q '"level":0\.[1-9]' "$peer_events" && break; sleep 0.05; done
  peer_before=$(peer_usage "$parec_system" "$parec_microphone" "$meter_pid")
  peer_start=$(date +%s.%N)
  sleep "$seconds"
  peer_after=$(peer_usage "$parec_system" "$parec_microphone" "$meter_pid")
  peer_end=$(date +%s.%N)
  stop_round

  silent=$(sed -n "$((lines_before + 1)),${lines_after}p" "$events" | grep -c '"level":0[,}]' || true)
  awk -v cpu=$((cpu_after - cpu_before)) -v wakeups=$((wakeups_after - wakeups_before)) \
    -v events=$((lines_after - lines_before)) -v silent="$silent" -v start="$start" \
    -v end="$end" -v round="$round" -v results="$results" -v peer=$((peer_after - peer_before)) \
    -v peer_elapsed="$(awk -v a="$peer_start" -v b="$peer_end" 'BEGIN { print b - a }')" 'BEGIN {
      elapsed = end - start
      printf "round %d: CPU %.3f %% of one core, %.0f wake-ups/s, %d events in %.1f s = one every %.2f ms, %d silent; peer %.3f %%\n",
        round, 100 * cpu / 1e9 / elapsed, wakeups / elapsed, events, elapsed, 1000 * elapsed / events, silent,
        100 * peer / 1e9 / peer_elapsed
      printf "%f %f %f %d %f\n", 100 * cpu / 1e9 / elapsed, wakeups / elapsed, 1000 * elapsed / events,
        silent, 100 * peer / 1e9 / peer_elapsed >> results
    }'
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf 'median of %d rounds: helper CPU %.3f %% of one core (target < 1 %%), %.0f wake-ups/s\n' \
  "$rounds" "$(cut -d' ' -f1 "$results" | median)" "$(cut -d' ' -f2 "$results" | median)"
printf 'median of %d rounds: peer (2 × parec + NumPy %s, %s) CPU %.3f %% of one core; helper / peer %.2f\n' \
  "$rounds" "$(/usr/bin/python3 -c 'import numpy; print(numpy.__version__)')" "$(parec --version | head -n 1)" \
  "$(cut -d' ' -f5 "$results" | median)" \
  "$(awk '{print $1 / $5}' "$results" | median)"
printf 'median event spacing %.2f ms (target 33 ms); silent events while the tone played: %d\n' \
  "$(cut -d' ' -f3 "$results" | median)" "$(awk '{s += $4} END {print s}' "$results")"
