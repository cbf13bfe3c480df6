#!/usr/bin/env bash
# CPU use of the helper streaming a 1920 × 1080 window (computer-frames mode: 960 pixels on the
# longer side, 15 frames/s, JPEG quality 0.7) against two peers doing the same work on the same
# window: GStreamer (ximagesrc ! videoscale ! jpegenc, quality 70, 960 × 540 at 15 frames/s) and
# ffmpeg's x11grab (scaled to 960 × 540, 15 frames/s, MJPEG at a size-matched quality), in one
# run on one private Xvfb. Each figure counts the process and what the X server spends beyond
# drawing the window. Usage: bench/frames_vs_peers.sh [build-dir] [seconds]
set -euo pipefail

build=${1:-build/release}
seconds=${2:-10}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
find_helper "$build"
bench_setup frames Xvfb ffmpeg gst-launch-1.0 cjpeg djpeg python3

start_x_server Xvfb -screen 0 1920x1080x24 +extension Composite
xvfb_pid=$server_pid
export DISPLAY=$display

# A full-screen window that changes every frame: the pattern window with its square moving
# every 20 ms.
"$build/tests/e2e/pattern_window" --title frames-bench --size 1920x1080 --animate 20 \
  >"$work/window" &
pids+=($!)
owner=$!
wait_for_output "$work/window"
[[ -s $work/window ]] || { echo "the pattern window did not appear" >&2; exit 1; }
window=$(($(head -n 1 "$work/window")))
sleep 1

# Quality match: one grabbed frame, scaled as both will, encoded by libjpeg at quality 70 and by
# ffmpeg's MJPEG at each qscale; the qscale whose size is nearest is used.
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

# The host (bench/frame_host.py): counts the records, their mean size and their rate.
socket_path=$work/frames.sock
coproc HOST { python3 "$here/frame_host.py" "$socket_path"; }
read -r _ <&"${HOST[0]}"

# What the X server spends on the animated window alone, for as long as each measurement.
xvfb_start=$(cpu_seconds "$xvfb_pid")
sleep "$seconds"
xvfb_idle=$(awk -v a="$xvfb_start" -v b="$(cpu_seconds "$xvfb_pid")" 'BEGIN { print b - a }')

# Sleeps for one measurement and sets process_cpu and server_cpu: the CPU seconds that process $1
# and the X server used meanwhile.
measure() {
  local start server_start
  start=$(cpu_seconds "$1")
  server_start=$(cpu_seconds "$xvfb_pid")
  sleep "$seconds"
  process_cpu=$(awk -v a="$start" -v b="$(cpu_seconds "$1")" 'BEGIN { print b - a }')
  server_cpu=$(awk -v a="$server_start" -v b="$(cpu_seconds "$xvfb_pid")" 'BEGIN { print b - a }')
}

"$helper" --computer-frames --window-id "$window" --pid "$owner" --out "$socket_path" \
  >"$work/helper.out" &
helper_pid=$!
pids+=("$helper_pid")
sleep 1  # connect and start the capture before measuring
measure "$helper_pid"
helper_cpu=$process_cpu xvfb_helper=$server_cpu
kill -TERM "$helper_pid"
helper_status=0
wait "$helper_pid" || helper_status=$?
read -r helper_frames helper_bytes helper_rate <&"${HOST[0]}"

ffmpeg -nostdin -loglevel error -f x11grab -framerate 15 -video_size 1920x1080 -i "$DISPLAY+0,0" \
  -vf scale=960:540 -c:v mjpeg -q:v "$qscale" -progress "$work/ffmpeg.progress" -f mjpeg \
  -y /dev/null &
ffmpeg_pid=$!
pids+=("$ffmpeg_pid")
sleep 1
frames_before=$(grep -o '^frame=[0-9]*' "$work/ffmpeg.progress" | tail -n 1 | cut -d= -f2)
measure "$ffmpeg_pid"
ffmpeg_cpu=$process_cpu xvfb_ffmpeg=$server_cpu
kill -INT "$ffmpeg_pid"
wait "$ffmpeg_pid" || true
frames_after=$(grep -o '^frame=[0-9]*' "$work/ffmpeg.progress" | tail -n 1 | cut -d= -f2)

gst-launch-1.0 -q ximagesrc xid="$window" use-damage=false ! video/x-raw,framerate=15/1 ! \
  videoscale ! video/x-raw,width=960,height=540 ! jpegenc quality=70 ! fakesink sync=false \
  >"$work/gst.log" 2>&1 &
gst_pid=$!
pids+=("$gst_pid")
sleep 1
measure "$gst_pid"
gst_cpu=$process_cpu xvfb_gst=$server_cpu
kill -INT "$gst_pid"
wait "$gst_pid" || true

if grep -q '"error"' "$work/helper.out" || ((helper_status != 0)); then
  echo "the helper exited with status $helper_status:" >&2
  cat "$work/helper.out" >&2
fi
awk -v s="$seconds" -v hc="$helper_cpu" -v hf="$helper_frames" -v hb="$helper_bytes" \
  -v hr="$helper_rate" -v fc="$ffmpeg_cpu" -v ff="$((frames_after - frames_before))" \
  -v q="$qscale" -v t="$target" -v xi="$xvfb_idle" -v xh="$xvfb_helper" -v xf="$xvfb_ffmpeg" \
  -v gc="$gst_cpu" -v xg="$xvfb_gst" -v gv="$(gst-launch-1.0 --version | sed -n 2p)" \
  -v fv="$(ffmpeg -version | head -n 1 | cut -d' ' -f3)" 'BEGIN {
  printf "helper: %5.1f%% CPU (+%4.1f%% in the X server), %d frames at %.1f/s, %d bytes/frame\n",
    100 * hc / s, 100 * (xh - xi) / s, hf, hr, hb
  printf "ffmpeg: %5.1f%% CPU (+%4.1f%% in the X server), %.1f frames/s, mjpeg -q:v %d",
    100 * fc / s, 100 * (xf - xi) / s, ff / s, q
  printf " (libjpeg q70 of one frame: %d bytes)\n", t
  printf "gstreamer: %5.1f%% CPU (+%4.1f%% in the X server), %s\n", 100 * gc / s, 100 * (xg - xi) / s, gv
  printf "ffmpeg %s; X server drawing the window alone: %.1f%% CPU\n", fv, 100 * xi / s
  printf "CPU ratio helper / ffmpeg: %.2f (process), %.2f (process + X server)\n",
    (fc > 0 ? hc / fc : 0), (fc + xf - xi > 0 ? (hc + xh - xi) / (fc + xf - xi) : 0)
  printf "CPU ratio helper / gstreamer: %.2f (process), %.2f (process + X server)\n",
    (gc > 0 ? hc / gc : 0), (gc + xg - xi > 0 ? (hc + xh - xi) / (gc + xg - xi) : 0)
}'
