#!/usr/bin/env bash
# CPU of the helper metering system audio and a microphone for 10 seconds while both play a tone
# on a private PulseAudio server, and the spacing of its audio-level events.
# Target: under 1 % of one core; one event every 33 ms while there is sound.
# Usage: bench/audio_cpu.sh [build directory, default build/release]
set -euo pipefail
build=${1:-build/release}
helper=$(cd "$build" && pwd)/MireltGlimpseHelper/mirelt-glimpse-helper
seconds=10

work=$(mktemp -d /tmp/glimpse-audio-bench-XXXXXX)
chmod 700 "$work"
server_pid=""
cleanup() {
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
"$helper" --audio-level --source system --source microphone >"$work/events" &
helper_pid=$!
paplay --device=Speakers "$work/tone.wav" &
paplay --device=Feed "$work/tone.wav" &
# Start-up is not part of the measurement: begin once the sound has reached the meter.
for _ in $(seq 100); do grep -q '"level":0\.' "$work/events" && break; sleep 0.05; done
ticks_per_second=$(getconf CLK_TCK)
read -r user_before system_before < <(awk '{print $14, $15}' "/proc/$helper_pid/stat")
lines_before=$(wc -l <"$work/events")
start=$(date +%s.%N)
sleep "$seconds"
read -r user_after system_after < <(awk '{print $14, $15}' "/proc/$helper_pid/stat")
lines_after=$(wc -l <"$work/events")
end=$(date +%s.%N)
kill -TERM "$helper_pid"
wait "$helper_pid" || true

awk -v ticks=$((user_after + system_after - user_before - system_before)) -v hz="$ticks_per_second" \
  -v events=$((lines_after - lines_before)) -v start="$start" -v end="$end" 'BEGIN {
    elapsed = end - start
    printf "helper CPU: %.2f %% of one core over %.1f s (target < 1 %%)\n", 100 * ticks / hz / elapsed, elapsed
    printf "audio-level events: %d in %.1f s = one every %.2f ms (target 33 ms)\n", events, elapsed, 1000 * elapsed / events
  }'
