#!/usr/bin/env bash
# CPU use of the helper streaming a changing 1920 × 1080 window (computer-frames mode: 960 pixels
# on the longer side, 15 frames/s, JPEG quality 0.7) against GStreamer (ximagesrc ! videoscale !
# jpegenc quality=70, 960 × 540 at 15 frames/s) and ffmpeg's x11grab (scaled to 960 × 540,
# 15 frames/s, MJPEG at a size-matched quality) on the same window of one private Xvfb.
#
# The runs are interleaved: each round runs the helper and both GStreamer pipelines (each first in
# turn), then ffmpeg, so a change of load on the machine falls on both sides of a pair. Each run
# counts the CPU (run time of all threads, from schedstat) of the process and of the X server
# from the arrival of frame 10 to that of frame 10 + 15 × seconds at a host that reads every
# frame. The X server's share is what it spent beyond drawing the window alone, measured for
# seconds / 2 before and after each run. Prints every round and the range and median of the
# per-round ratios.
# Usage: bench/frames_vs_peers.sh [build-dir] [rounds] [seconds]
# With FRAMES_SAVE_DIR set, the last measured frame of each peer is left there as a JPEG. With
# FRAMES_PERF_DIR set, `perf record -g` samples the helper and the X server over each measured
# helper run, into helper-N.data and x-server-N.data there (N: the round); sampling adds about a
# third to both figures, so quote those of a run without it.
set -euo pipefail

build=${1:-build/release}
rounds=${2:-5}
seconds=${3:-8}
warmup=10
frames=$((15 * seconds))
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
find_helper "$build"
bench_setup frames Xvfb ffmpeg gst-launch-1.0 cjpeg python3 ${FRAMES_PERF_DIR:+perf}

start_x_server Xvfb -screen 0 1920x1080x24 +extension Composite
xvfb_pid=$server_pid
export DISPLAY=$display

# A full-screen window that is redrawn whole every 20 ms, with a square moving across it.
"$build/tests/e2e/pattern_window" --title frames-bench --size 1920x1080 --animate 20 \
  >"$work/window" &
pids+=($!)
owner=$!
wait_for_output "$work/window"
[[ -s $work/window ]] || { echo "the pattern window did not appear" >&2; exit 1; }
window=$(($(head -n 1 "$work/window")))

# Quality match for ffmpeg: one grabbed frame, scaled as all will, encoded by libjpeg at quality
# 70 and by ffmpeg's MJPEG at each qscale; the qscale whose size is nearest is used.
ffmpeg -loglevel error -f x11grab -video_size 1920x1080 -i "$DISPLAY+0,0" -frames:v 1 \
  -vf scale=960:540 -y "$work/frame.ppm"
target=$(cjpeg -quality 70 "$work/frame.ppm" | wc -c)
qscale=2
best=-1
for q in $(seq 2 12); do
  size=$(ffmpeg -loglevel error -i "$work/frame.ppm" -c:v mjpeg -q:v "$q" -f mjpeg - | wc -c)
  distance=$((size > target ? size - target : target - size))
  if ((best < 0 || distance < best)); then best=$distance qscale=$q; fi
done

subtract() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

# CPU seconds that all threads of process $1 have run so far, to the nanosecond.
cpu_time() { usage_of "$1" | awk '{ printf "%.9f", $1 / 1e9 }'; }

# Reads one line from the host into `line`, failing after 30 s.
host_line() {
  read -t 30 -r line <&"$host_fd" || { echo "no $1 from the frame host" >&2; exit 1; }
}

# Runs one capture and sets run_cpu, run_server, run_wall, run_bytes and run_rate.
# $1: peer name, $2: "socket" (the helper's records) or "multipart" (a stream to a FIFO), then
# the command, in which @PATH@ stands for the socket or FIFO.
run_peer() {
  local name=$1 mode=$2 path=$work/$1.$RANDOM
  shift 2
  local command=("${@//@PATH@/$path}")
  [[ $mode == socket ]] || mkfifo "$path"
  coproc HOST {
    SAVE=${FRAMES_SAVE_DIR:+$FRAMES_SAVE_DIR/$name.jpg} \
      python3 "$here/frame_host.py" "$mode" "$path" "$warmup" "$frames"
  }
  # The coprocess's descriptors go when it ends: its last line is read through a copy.
  local host_pid=$HOST_PID line host_fd
  exec {host_fd}<&"${HOST[0]}"
  host_line listening
  "${command[@]}" >"$work/$name.out" 2>&1 &
  local pid=$!
  round_pids+=("$pid")
  host_line "first frames"
  local cpu0 server0 wall0 cpu1 server1 wall1 recorders=()
  if [[ -n ${FRAMES_PERF_DIR:-} && $name == helper ]]; then
    perf record -q -g -p "$pid" -o "$FRAMES_PERF_DIR/helper-$((round + 1)).data" 2>/dev/null &
    recorders+=($!)
    perf record -q -g -p "$xvfb_pid" -o "$FRAMES_PERF_DIR/x-server-$((round + 1)).data" \
      2>/dev/null &
    recorders+=($!)
  fi
  cpu0=$(cpu_time "$pid") server0=$(cpu_time "$xvfb_pid") wall0=$EPOCHREALTIME
  host_line "frame $((warmup + frames))"
  cpu1=$(cpu_time "$pid") server1=$(cpu_time "$xvfb_pid") wall1=$EPOCHREALTIME
  ((${#recorders[@]} == 0)) || { kill -INT "${recorders[@]}"; wait "${recorders[@]}" || true; }
  stop_round
  host_line "summary"
  read -r _ run_bytes run_rate <<<"$line"
  wait "$host_pid" || true
  exec {host_fd}<&-
  rm -f "$path"
  run_cpu=$(subtract "$cpu0" "$cpu1") run_server=$(subtract "$server0" "$server1")
  run_wall=$(subtract "$wall0" "$wall1")
}

helper_run() {
  run_peer helper socket "$helper" --computer-frames --window-id "$window" --pid "$owner" \
    --out @PATH@
  if grep -q '"error"' "$work/helper.out"; then cat "$work/helper.out" >&2; exit 1; fi
}
gstreamer_run() {
  run_peer gstreamer multipart gst-launch-1.0 -q ximagesrc xid="$window" use-damage=false ! \
    video/x-raw,framerate=15/1 ! videoscale ! video/x-raw,width=960,height=540 ! \
    jpegenc quality=70 ! multipartmux ! filesink location=@PATH@
}
# The same pipeline converting to I420 first, so that jpegenc writes 4:2:0 YCbCr as the helper
# does (from BGRx it writes the three RGB channels at full resolution).
gstreamer_420_run() {
  run_peer gstreamer-420 multipart gst-launch-1.0 -q ximagesrc xid="$window" use-damage=false ! \
    video/x-raw,framerate=15/1 ! videoscale ! videoconvert ! \
    video/x-raw,format=I420,width=960,height=540 ! jpegenc quality=70 ! multipartmux ! \
    filesink location=@PATH@
}
ffmpeg_run() {
  run_peer ffmpeg multipart ffmpeg -nostdin -loglevel error -f x11grab -framerate 15 \
    -video_size 1920x1080 -i "$DISPLAY+0,0" -vf scale=960:540 -c:v mjpeg -q:v "$qscale" \
    -f mpjpeg -y @PATH@
}

# The X server's CPU seconds per second while it draws the window alone for $seconds / 2.
idle_rate() {
  local server0 wall0
  server0=$(cpu_time "$xvfb_pid") wall0=$EPOCHREALTIME
  sleep "$(awk -v s="$seconds" 'BEGIN { print s / 2 }')"
  awk -v a="$server0" -v b="$(cpu_time "$xvfb_pid")" -v w="$wall0" -v n="$EPOCHREALTIME" \
    'BEGIN { print (b - a) / (n - w) }'
}

# record keeps the last run as peer $1's, with the X server drawing the window alone at $2 CPU
# seconds per second; result prints "<process %> <X server %> <frames/s> <bytes/frame>" for
# peer $1, the X server's share without that drawing.
declare -A runs
record() {
  runs[$1]="$run_cpu $run_server $run_wall $run_rate $run_bytes $2"
}
result() {
  local c s w r b i
  read -r c s w r b i <<<"${runs[$1]}"
  awk -v c="$c" -v s="$s" -v w="$w" -v i="$i" -v r="$r" -v b="$b" \
    'BEGIN { printf "%.2f %.2f %s %s", 100 * c / w, 100 * (s - i * w) / w, r, b }'
}
mean() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + b) / 2 }'; }

peers=(helper gstreamer gstreamer_420)
ratios_rgb=() ratios_420=()
echo "window 1920x1080 redrawn every 20 ms; $rounds rounds of $frames frames per peer"
for round in $(seq 0 $((rounds - 1))); do
  # Each of the three goes first in turn; every run lies between two measurements of the X
  # server drawing the window alone, whose mean is its baseline.
  idle_before=$(idle_rate) idles=$idle_before
  order=("${peers[round % 3]}" "${peers[(round + 1) % 3]}" "${peers[(round + 2) % 3]}" ffmpeg)
  for peer in "${order[@]}"; do
    "${peer}_run"
    idle_after=$(idle_rate)
    record "$peer" "$(mean "$idle_before" "$idle_after")"
    idle_before=$idle_after idles+=" $idle_after"
  done
  printf 'round %d (X server drawing the window alone: %.1f %%)\n' "$((round + 1))" \
    "$(echo "$idles" | awk '{ for (i = 1; i <= NF; ++i) t += $i; print 100 * t / NF }')"
  for peer in "${peers[@]}" ffmpeg; do
    read -r c s r b <<<"$(result "$peer")"
    printf '  %-14s %5.2f %% + %5.2f %% in the X server, %s frames/s, %s bytes/frame\n' \
      "${peer//_/-}:" "$c" "$s" "$r" "$b"
    printf -v "total_$peer" '%s' "$(awk -v c="$c" -v s="$s" 'BEGIN { print c + s }')"
  done
  ratio() { awk -v a="$total_helper" -v b="$1" 'BEGIN { printf "%.2f", a / b }'; }
  ratios_rgb+=("$(ratio "$total_gstreamer")") ratios_420+=("$(ratio "$total_gstreamer_420")")
  printf '  helper + X server / peer + X server: %s (gstreamer), %s (gstreamer-420)\n' \
    "${ratios_rgb[-1]}" "${ratios_420[-1]}"
done

# "lowest to highest, median" of the numbers in $@.
summary() {
  printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END {
    printf "%s to %s, median %.2f", r[1], r[NR], NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  }'
}
echo "ratio helper / gstreamer (process + X server) per round: $(summary "${ratios_rgb[@]}")"
echo "ratio helper / gstreamer-420 (process + X server) per round: $(summary "${ratios_420[@]}")"
echo "$(gst-launch-1.0 --version | sed -n 2p); ffmpeg $(ffmpeg -version | head -n 1 | cut -d' ' -f3)" \
  "with mjpeg -q:v $qscale (libjpeg quality 70 of one frame: $target bytes)"
